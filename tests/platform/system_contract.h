// The hosts on which the contract of System is tested: the fake, and the
// layer that the build chose (Linux or Win32), each with a new empty folder
// and what a test needs done there that the services do not do themselves.
// system_contract_test.cpp holds the tests, the same for every host; each
// *_contract_host.cpp file makes one host.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"

namespace hanpat::platform::contract {

using Bytes = std::vector<std::uint8_t>;
using Outcomes = std::vector<Outcome>;

/// What some hosts have and others lack; a test of such a thing runs on the
/// hosts that have it.
enum Feature : unsigned {
  kSymbolicLinks = 1u << 0,    ///< links that real_name resolves and the *_at calls refuse
  kPipes = 1u << 1,            ///< named pipes, which open_read opens without waiting
  kPermissionBits = 1u << 2,   ///< a folder's bits keep an unprivileged user from adding to it
  kAppendOnlyFolders = 1u << 3,  ///< folders whose entries may be added but not renamed
  kFullDisks = 1u << 4,        ///< a disk with little room, for the writes that fill it
  kExchange = 1u << 5,         ///< exchange_at swaps two names; elsewhere it is not supported
  kSetIdBits = 1u << 6,        ///< set-ID permission bits, which read_privileges reports
  kExtendedAttributes = 1u << 7,  ///< named attributes of a file, which copy_attributes gives
  /// Names that differ in case name different files: listed_name gives the
  /// leaf as it is given, whether an entry has it or not.
  kCaseSensitiveNames = 1u << 8,
  /// A call refused for what its handle was not opened for (a truncate
  /// through a handle that only reads) gives kInvalidParameter, as Linux's
  /// EINVAL; Windows gives access denied.
  kUnixFailures = 1u << 9,
  /// A program's capability, which only a privileged process may give a
  /// file, and the user without privileges of unprivileged() may own files.
  kCapabilities = 1u << 10,
};

class Host {
 public:
  virtual ~Host() = default;

  virtual System& services() = 0;
  /// The name of `leaf` in the host's folder, as a user gives it.
  virtual std::string name(const std::string& leaf) const = 0;
  /// Makes the file `leaf` with `bytes`.
  virtual void put(const std::string& leaf, const Bytes& bytes) = 0;
  /// The bytes of the file that `leaf` leads to; none when there is none.
  virtual std::optional<Bytes> bytes(const std::string& leaf) = 0;
  /// The names in the folder, sorted.
  virtual std::vector<std::string> names() = 0;
  virtual void make_folder(const std::string& leaf) = 0;
  /// Gives the file `leaf` its host's mark of a file that may not be written.
  virtual void make_read_only(const std::string& leaf) = 0;
  /// Gives the file `existing` the further name `leaf`.
  virtual void link(const std::string& existing, const std::string& leaf) = 0;
  /// Makes `leaf` a file of `length` bytes, nearly all never written.
  virtual void make_long(const std::string& leaf, std::int64_t length) = 0;
  /// Gives the file `leaf` something that users see besides its bytes and
  /// its name and that a new file lacks (a mode, an attribute).
  virtual void mark(const std::string& leaf) = 0;
  /// Whether `status` is that of a file that create_at made hidden.
  virtual bool hidden(const FileStatus& status) const = 0;
  /// Runs `call` as a user without privileges who owns nothing in the
  /// folder, and gives what it gave.
  virtual Outcomes unprivileged(const std::function<Outcomes()>& call) = 0;
  /// Empty when unprivileged() runs its call as a second user, who does not
  /// own the host's files; otherwise why it cannot (a test that needs the
  /// owner and another user apart skips with it).
  virtual std::string missing_second_user() const { return ""; }

  // Features (see Feature); a host that lacks one never has it asked for.

  /// Makes `leaf` a symbolic link to `target`, a name as name() gives it.
  virtual void symbolic_link(const std::string& target, const std::string& leaf);
  virtual void make_pipe(const std::string& leaf);
  /// Makes the folder `leaf` one that only its owner may add to.
  virtual void make_closed_folder(const std::string& leaf);
  /// Makes the folder `leaf` append-only; gives why it cannot, or "".
  virtual std::string make_append_only(const std::string& leaf);
  /// Gives the file `leaf` the extended attribute `attribute` ("user.NAME").
  virtual void add_attribute(const std::string& leaf, const std::string& attribute);
  /// The names of the extended attributes of the file `leaf` that start
  /// with "user.", sorted.
  virtual std::vector<std::string> user_attributes(const std::string& leaf);
  /// Sets the permission bits of the file `leaf` to `bits`.
  virtual void set_permissions(const std::string& leaf, std::uint32_t bits);
  /// The owning user and group of the file `leaf`, as the host's own calls
  /// tell them ("" on a host whose files have no such owners).
  virtual std::string owner(const std::string& leaf);
  /// Gives the file `leaf` to the user that unprivileged() runs as.
  virtual void give_to_unprivileged_user(const std::string& leaf);
  /// Gives the file `leaf` a program's capability; gives why it cannot, or "".
  virtual std::string give_capability(const std::string& leaf);
  /// Whether the file `leaf` has a program's capability.
  virtual bool has_capability(const std::string& leaf);
  /// Runs `call` with the name of a folder on a disk with room for at most
  /// `room` more bytes in all, and gives what it gave.
  virtual Outcomes on_full_disk(std::size_t room,
                                const std::function<Outcomes(const std::string& folder)>& call);
};

/// One host as the tests are instantiated over it.
struct HostCase {
  const char* name;
  std::unique_ptr<Host> (*make)();
  unsigned features;
};

/// The fake, and the host's own layer.
HostCase fake_host();
HostCase native_host();

}  // namespace hanpat::platform::contract
