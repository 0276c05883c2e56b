#!/bin/sh
# Captures each tab of the console's main window and each of its other windows
# to PNG, offscreen, over a demo
# database: tools/screenshots.sh [BUILD_DIR] [OUTPUT_DIR]
# (defaults: build, docs/screenshots). Builds the capture program first.
set -eu
build=${1:-build}
out=${2:-docs/screenshots}
cmake --build "$build" -j2 --target console_screenshots
QT_QPA_PLATFORM=offscreen "$build/bin/console_screenshots" "$out"
