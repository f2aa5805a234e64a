#!/usr/bin/env bash
# Remakes the pictures of the intro in docs/ with velmora-capture. Run it from
# the top of the tree after a build; it needs ffmpeg and ImageMagick's convert.
#   docs/intro-page.png     frame 1000: the first page typed, the fire burning
#   docs/intro-fire.png     the logo over the fire on frame 200, twice the size
#   docs/intro-fade.png     frame 1064: half-way through the exit fade
#   docs/intro-preview.gif  frames 300 to 599 (5 s) at 20 frames a second
set -euo pipefail
capture=${1:-build/tools/capture/velmora-capture}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$capture" --frames 1100 --escape-at 1000 --png "$work" --png-frames 200,300-599,1000,1064
cp "$work/frame-001000.png" docs/intro-page.png
cp "$work/frame-001064.png" docs/intro-fade.png
convert "$work/frame-000200.png" -crop 301x107+169+0 +repage -filter point -resize 200% \
    -strip -define png:exclude-chunks=date,time docs/intro-fire.png
ffmpeg -v error -y -framerate 60 -start_number 300 -i "$work/frame-%06d.png" -frames:v 300 \
    -vf "fps=20,split[a][b];[a]palettegen=stats_mode=full[p];[b][p]paletteuse=dither=none:diff_mode=rectangle" \
    -loop 0 docs/intro-preview.gif
ls -l docs/intro-*
