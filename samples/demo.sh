#!/usr/bin/env bash
# Builds hanpat, makes the bundled sample (four 16-dot glyphs) and converts a
# copy of it, showing the 32-byte header and the glyphs (drawn by patview)
# before and after, and drawing both as glyph sheets, build/demo/sample-before.png
# and build/demo/sample-after.png (the pictures in docs/).
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs alone, in a build folder of the demo's own: the tests, and
# GoogleTest, are not needed for them.
cmake -S . -B build/demo/programs -DHANPAT_TESTS=OFF >/dev/null
cmake --build build/demo/programs -j"$(nproc)" --target hanpat patview hanpat_make_sample >/dev/null
programs=build/demo/programs
$programs/hanpat_make_sample build/demo/sample.pat

header() { od -A d -t x1 -N 32 build/demo/sample.pat; }
echo "== before: dot_width 16 (offset 18), cell_size 32 (offset 12), total_size 160 (offset 4)"
header
echo "== patview build/demo/sample.pat: the header's fields, then the glyphs, 16 dots wide"
$programs/patview build/demo/sample.pat
$programs/patview --png build/demo/sample-before.png build/demo/sample.pat
echo "== hanpat build/demo/sample   (.pat is added)"
status=0
$programs/hanpat build/demo/sample || status=$?
echo "== exit status $status; after: dot_width 8, cell_size 16, total_size 96, data_size 64"
header
echo "== patview build/demo/sample.pat: the same glyphs, narrowed to their left eight dots"
$programs/patview build/demo/sample.pat
$programs/patview --png build/demo/sample-after.png build/demo/sample.pat
echo "== the glyph sheets: build/demo/sample-before.png, build/demo/sample-after.png"
echo "== the file keeps its length: $(wc -c <build/demo/sample.pat) bytes"
