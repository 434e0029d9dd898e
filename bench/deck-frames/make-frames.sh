#!/usr/bin/env bash
# Pre-renders the device pictures the fake bridge serves: 1170 × 2532 JPEGs that look like a phone
# screen (status bar, app bar, a photo-like hero, list rows of text) with sensor-like noise, so that
# their size and decode cost are those of real captures. Each one differs. Rendered once and cached.
set -euo pipefail
out="${1:?output folder}"
count="${2:-40}"
mkdir -p "$out"

render() {
  local i="$1" file="$out/frame-$(printf '%02d' "$1").jpg"
  [[ -s "$file" ]] && return 0
  local hue=$(( (i * 37) % 360 ))
  local top="hsl($hue,45%,22%)" accent="hsl($(( (hue + 150) % 360 )),60%,55%)"
  local rows=()
  for r in 0 1 2 3 4 5 6 7 8; do
    local y=$(( 1320 + r * 130 ))
    rows+=(-fill "hsl($(( (hue + r * 40) % 360 )),50%,60%)" -draw "roundrectangle 60,$y 150,$(( y + 90 )) 18,18"
           -fill '#1d2329' -pointsize 42 -annotate "+190+$(( y + 40 ))" "Item $(( i * 9 + r )) — session $((i % 8)) row $r"
           -fill '#6b7480' -pointsize 32 -annotate "+190+$(( y + 85 ))" "Updated $(( (i * 7 + r) % 60 )) s ago · $(( 100 + i * r )) events")
  done
  convert -seed "$(( 1000 + i ))" -size 1170x2532 "gradient:$top-#0e1620" \
    \( -size 1170x900 "plasma:$accent-#d9883b" -blur 0x2 \) -geometry +0+300 -composite \
    -fill '#f4f6f8' -draw 'rectangle 0,1200 1170,2532' \
    -font DejaVu-Sans -fill '#e8eef4' -pointsize 40 -annotate +60+80 "09:$(printf '%02d' $(( i % 60 )))" \
    -pointsize 58 -annotate +60+220 "Frame $i" \
    "${rows[@]}" \
    -attenuate 0.4 +noise Gaussian -quality 82 "$file.tmp.jpg"
  mv "$file.tmp.jpg" "$file"
}

# Two at a time: the machine is shared.
for ((i = 0; i < count; i += 2)); do
  render "$i" &
  (( i + 1 < count )) && render "$((i + 1))" &
  wait
done
