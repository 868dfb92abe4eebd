#!/usr/bin/env bash
# Regenerates Quenfold's image resources in resources/:
#   design_picture.jpg  766x575 progressive JPEG, a summer landscape (sky, mirrored
#                       clouds, eight swallows, a tree line, a flowered meadow)
#   icon128.png         128x128 opaque RGB icon: the character 捕 (U+6355) in light green
#   quenfold.ico        the same icon as a single 128x128, 24-bit DIB entry
# Needs Debian's imagemagick, fonts-noto-cjk and python3. All randomness is seeded,
# so a run gives the same pictures each time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out="$root/resources"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if command -v convert >/dev/null 2>&1; then
  im=(convert)
  identify=(identify)
elif command -v magick >/dev/null 2>&1; then
  im=(magick)
  identify=(magick identify)
else
  echo "make_resources.sh: ImageMagick (convert or magick) is missing" >&2
  exit 1
fi

W=766
H=575
HORIZON=383 # the tree line stands on this row, two thirds of the way down

# ---------------------------------------------------------------------------
# Vector parts of the picture, written as MVG by a seeded Python generator.
# ---------------------------------------------------------------------------
python3 - "$work" "$W" "$H" "$HORIZON" <<'PY'
import math
import random
import sys

work, W, H, HZ = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])


def mvg(name, w, h, body):
    with open(f"{work}/{name}.mvg", "w") as f:
        f.write(f"viewbox 0 0 {w} {h}\n")
        f.write("\n".join(body))
        f.write("\n")


def circle(x, y, r):
    return f"circle {x:.1f},{y:.1f} {x + r:.1f},{y:.1f}"


def ellipse(x, y, rx, ry):
    return f"ellipse {x:.1f},{y:.1f} {rx:.1f},{ry:.1f} 0,360"


# Cumulus clouds for one tile, the left half of the sky; the right half is its mirror.
# Each cloud is a heap of puffs: big ones on top, small ones along a flattish base.
rnd = random.Random(11)
TILE_W, TILE_H = W // 2 + 1, 250
body = ["fill white"]
for cx, cy, span in ((80, 150, 150), (262, 62, 170), (300, 200, 90)):
    for _ in range(int(span / 5)):
        t = rnd.uniform(-1, 1)
        x = cx + t * span / 2
        top = (1 - t * t) ** 0.7
        r = 5 + 20 * top * rnd.uniform(0.55, 1.0)
        y = cy - r * rnd.uniform(0.3, 1.0) - 10 * top
        body.append(circle(x, y, r))
    for _ in range(int(span / 6)):
        x = cx + rnd.uniform(-0.45, 0.45) * span
        body.append(circle(x, cy - rnd.uniform(0, 4), rnd.uniform(4, 8)))
mvg("clouds", TILE_W, TILE_H, body)

# Eight swallows in a row across the upper sky, evenly spaced, all flying right.
# A top view: round head, long sickle wings swept back, a deeply forked tail.
def swallow(x, y, s, lift):
    u = -30 - lift  # upper wing tip height
    d = 30 - lift // 2  # lower wing tip height
    pts = (
        "M 18,0 Q 17,-4 9,-3.6 "
        f"Q 3,{u * 0.7:.1f} -21,{u} "
        f"Q -9,{u * 0.45:.1f} -6,-3.4 "
        "L -12,-2.2 L -34,-10 L -31,-7.6 L -18,0 L -31,7.6 L -34,10 L -12,2.2 "
        f"L -6,3.4 Q -9,{d * 0.45:.1f} -21,{d} "
        f"Q 3,{d * 0.7:.1f} 9,3.6 Q 17,4 18,0 Z"
    )
    return f"push graphic-context translate {x},{y} scale {s},{s} path '{pts}' pop graphic-context"

body = ["fill '#1a1e2c'", "stroke none"]
step = 90
first = (W - 7 * step) // 2
for i in range(8):
    x = first + i * step
    y = 84 + (4 if i % 2 else -3) + rnd.choice((-2, 0, 2))
    body.append(swallow(x, y, 0.78, rnd.choice((0, 3, 6))))
mvg("swallows", W, H, body)

# Tree line on the horizon: a hazy far row behind a darker near row. Each crown is a
# heap of leaf clumps in shadow, mid and sunlit greens, lit from the upper left.
rnd = random.Random(23)
far = ["stroke none"]
x = -10
while x < W + 10:
    r = rnd.uniform(8, 16)
    far.append(f"fill '{rnd.choice(('#7ea592', '#86ab95', '#779f8a', '#8db39a'))}'")
    for _ in range(4):
        far.append(circle(x + rnd.uniform(-6, 6), HZ - 20 - rnd.uniform(0, 16), r * rnd.uniform(0.6, 1.0)))
    far.append(f"rectangle {x - r:.1f},{HZ - 22:.1f} {x + r:.1f},{HZ + 4}")
    x += r * 1.2
mvg("trees_far", W, H, far)

near = ["stroke none"]
x = -15
while x < W + 15:
    kind = rnd.random()
    if kind < 0.15:  # a tall poplar
        h, r, stretch = rnd.uniform(50, 64), rnd.uniform(8, 11), 1.6
    elif kind < 0.35:  # a low bush
        h, r, stretch = rnd.uniform(4, 10), rnd.uniform(8, 13), 0.8
    else:  # a round broadleaf tree
        h, r, stretch = rnd.uniform(22, 42), rnd.uniform(14, 24), 1.0
    lift = 0 if kind < 0.35 else rnd.uniform(4, 9)
    clumps = [(x + rnd.uniform(-r * 0.5, r * 0.5), HZ - lift - r * 0.6 - rnd.uniform(0, h), r * rnd.uniform(0.5, 0.75))
              for _ in range(int(5 + r / 2))]
    if kind >= 0.35:
        near.append("fill '#4a3a2a'")
        near.append(f"rectangle {x - 1.6:.1f},{HZ - h * 0.5:.1f} {x + 1.6:.1f},{HZ + 2}")
    shade = rnd.choice(("#1f4419", "#244d1c", "#1c3f17"))
    mid = rnd.choice(("#33662a", "#3a702c", "#2f5f26", "#417a31"))
    sun = rnd.choice(("#5f9a3c", "#6aa445", "#578f38"))
    near.append(f"fill '{shade}'")
    for cx, cy, cr in clumps:
        near.append(ellipse(cx + cr * 0.15, cy + cr * 0.2, cr, cr * stretch))
    near.append(f"fill '{mid}'")
    for cx, cy, cr in clumps:
        near.append(ellipse(cx - cr * 0.1, cy - cr * 0.1, cr * 0.8, cr * 0.8 * stretch))
    near.append(f"fill '{sun}' fill-opacity 0.8")
    for cx, cy, cr in clumps:
        if rnd.random() < 0.6:
            near.append(ellipse(cx - cr * 0.35, cy - cr * 0.35 * stretch, cr * 0.4, cr * 0.4 * stretch))
    near.append("fill-opacity 1")
    x += r * rnd.uniform(1.2, 2.0)
mvg("trees_near", W, H, near)

# Meadow: blades of grass, then yellow flowers, both larger towards the viewer.
rnd = random.Random(37)
grass = ["fill none", "stroke-linecap round"]
greens = ("#2f6e20", "#3b7f27", "#4f942f", "#5fa43a", "#6fb242", "#2a5f1c")
for _ in range(5200):
    y = HZ + 4 + (H - HZ) * rnd.random() ** 0.8
    depth = (y - HZ) / (H - HZ)
    x = rnd.uniform(-5, W + 5)
    length = 2 + 16 * depth * rnd.uniform(0.5, 1.2)
    lean = rnd.uniform(-0.35, 0.35) * length
    grass.append(f"stroke '{rnd.choice(greens)}' stroke-width {0.6 + 1.2 * depth:.2f}")
    grass.append(f"path 'M {x:.1f},{y:.1f} Q {x + lean * 0.2:.1f},{y - length * 0.6:.1f} {x + lean:.1f},{y - length:.1f}'")
mvg("grass", W, H, grass)

# A few taller blades in front of the flowers, for depth.
front = ["fill none", "stroke-linecap round"]
for _ in range(320):
    y = HZ + (H - HZ) * rnd.uniform(0.45, 1.02)
    depth = (y - HZ) / (H - HZ)
    x = rnd.uniform(-5, W + 5)
    length = 8 + 18 * depth * rnd.uniform(0.6, 1.2)
    lean = rnd.uniform(-0.3, 0.3) * length
    front.append(f"stroke '{rnd.choice(greens[:4])}' stroke-width {0.6 + 0.8 * depth:.2f}")
    front.append(f"path 'M {x:.1f},{y:.1f} Q {x + lean * 0.2:.1f},{y - length * 0.6:.1f} {x + lean:.1f},{y - length:.1f}'")
mvg("grass_front", W, H, front)

flowers = ["stroke none"]
yellows = ("#ffd92e", "#ffe34d", "#f9c81a", "#fff06e", "#ffcf24", "#ffe97a")
for _ in range(900):
    y = HZ + 6 + (H - HZ - 4) * rnd.random() ** 0.7
    depth = (y - HZ) / (H - HZ)
    x = rnd.uniform(0, W)
    r = (0.7 + 4.2 * depth) * rnd.uniform(0.55, 1.35)
    flowers.append(f"fill '{rnd.choice(yellows)}'")
    if r > 3.2 and rnd.random() < 0.7:
        # a buttercup-like flower: five petals around an orange heart
        for k in range(5):
            a = k * 2 * math.pi / 5 + rnd.uniform(0, 0.4)
            flowers.append(circle(x + math.cos(a) * r * 0.55, y + math.sin(a) * r * 0.45, r * 0.5))
        flowers.append("fill '#e8931c'")
        flowers.append(circle(x, y, r * 0.28))
    elif r > 1.8 and rnd.random() < 0.4:
        # a small clump of blossoms
        for _ in range(3):
            flowers.append(circle(x + rnd.uniform(-r, r), y + rnd.uniform(-r * 0.5, r * 0.5), r * rnd.uniform(0.4, 0.7)))
    else:
        flowers.append(ellipse(x, y, r, r * 0.8))
mvg("flowers", W, H, flowers)
PY

# ---------------------------------------------------------------------------
# Design picture
# ---------------------------------------------------------------------------
# Sky: deep blue at the top, pale and hazy towards the horizon.
"${im[@]}" -size 1x256 gradient:'#2a63b8'-'#d6eaf8' "$work/sky_clut.png"
"${im[@]}" -size "${W}x${HORIZON}" gradient:black-white -gamma 0.75 \
  "$work/sky_clut.png" -clut "$work/sky.png"

# Clouds: puffs broken up by fractal noise, lit from above by shading their own relief.
tile_w=$((W / 2 + 1))
"${im[@]}" -background black -fill white mvg:"$work/clouds.mvg" "$work/cloud_core.png"
"${im[@]}" -size "${tile_w}x250" -seed 5 plasma:fractal -colorspace Gray -blur 0x1.5 -auto-level \
  "$work/cloud_noise.png"
"${im[@]}" "$work/cloud_core.png" -blur 0x3 \( "$work/cloud_noise.png" -level 0%,65% \) \
  -compose Multiply -composite -blur 0x1.5 -level 6%,50% "$work/cloud_alpha.png"
"${im[@]}" "$work/cloud_core.png" -blur 0x6 "$work/cloud_noise.png" -compose Multiply -composite \
  -blur 0x2 -shade 90x35 -auto-level -level 0,120% +level 74%,100% "$work/cloud_shade.png"
"${im[@]}" "$work/cloud_shade.png" -colorspace sRGB -fill '#e2eaf4' -tint 100 \
  "$work/cloud_alpha.png" -alpha off -compose CopyOpacity -composite "$work/cloud_tile.png"
"${im[@]}" "$work/cloud_tile.png" \( +clone -flop \) +append -crop "${W}x250+0+0" +repage \
  "$work/clouds.png"

# Swallows: drawn over the sky, slightly softened so they sit in the picture.
"${im[@]}" -background none mvg:"$work/swallows.mvg" -blur 0x0.4 "$work/swallows.png"

# Trees: hazy far row, darker near row, both given a leafy texture.
"${im[@]}" -background none mvg:"$work/trees_far.mvg" -blur 0x1.2 "$work/trees_far.png"
"${im[@]}" -background none mvg:"$work/trees_near.mvg" "$work/trees_near_flat.png"
"${im[@]}" -size "${W}x${H}" xc:gray50 -seed 7 -attenuate 1.6 +noise Gaussian -colorspace Gray \
  -blur 0x0.8 -level 20%,85% "$work/leaf_noise.png"
"${im[@]}" "$work/trees_near_flat.png" -alpha extract "$work/trees_near_alpha.png"
"${im[@]}" "$work/trees_near_flat.png" -alpha off "$work/leaf_noise.png" -compose Overlay -composite \
  "$work/trees_near_alpha.png" -alpha off -compose CopyOpacity -composite -blur 0x0.5 "$work/trees_near.png"

# Meadow: light and hazy at the horizon, rich green in front, with mottled texture.
meadow_h=$((H - HORIZON + 10))
"${im[@]}" -size "${W}x${meadow_h}" gradient:'#9cc45a'-'#3e8a26' "$work/meadow_base.png"
"${im[@]}" -size "${W}x${meadow_h}" -seed 9 plasma:fractal -colorspace Gray -blur 0x2 \
  -level 30%,70% "$work/meadow_noise.png"
"${im[@]}" "$work/meadow_base.png" "$work/meadow_noise.png" -compose SoftLight -composite "$work/meadow.png"

# Put the scene together.
"${im[@]}" -size "${W}x${H}" xc:'#3e8a26' \
  "$work/sky.png" -geometry +0+0 -compose Over -composite \
  "$work/clouds.png" -geometry +0+12 -composite \
  "$work/swallows.png" -geometry +0+0 -composite \
  "$work/trees_far.png" -geometry +0+0 -composite \
  "$work/meadow.png" -geometry "+0+$((HORIZON - 6))" -composite \
  "$work/trees_near.png" -geometry +0+0 -composite \
  -background none mvg:"$work/grass.mvg" -geometry +0+0 -composite \
  -background none mvg:"$work/flowers.mvg" -geometry +0+0 -composite \
  -background none mvg:"$work/grass_front.mvg" -geometry +0+0 -composite \
  "$work/scene.png"

# A touch of film grain and softness, like a photograph; then a progressive JPEG.
"${im[@]}" "$work/scene.png" -blur 0x0.45 -seed 13 -attenuate 0.25 +noise Gaussian \
  -strip -type TrueColor -sampling-factor 2x2 -quality 85 -interlace JPEG \
  "$out/design_picture.jpg"

# ---------------------------------------------------------------------------
# Icon
# ---------------------------------------------------------------------------
font=Noto-Sans-CJK-SC-Bold
if ! "${im[@]}" -list font | grep -q "Font: $font\$"; then
  font=$(fc-match -f '%{file}' 'Noto Sans CJK SC:bold' 2>/dev/null ||
    echo /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc)
fi
glyph=$'\xe6\x8d\x95' # 捕, U+6355, in UTF-8
# Draw the glyph big, trim it to its ink, scale it to fill the square with a small margin.
"${im[@]}" -background none -fill '#7CCB6A' -font "$font" -pointsize 480 label:"$glyph" \
  -trim +repage -resize 116x116 "$work/glyph.png"
"${im[@]}" -size 128x128 xc:'#F2F7FC' "$work/glyph.png" -gravity center -compose Over -composite \
  -alpha off -type TrueColor -depth 8 -define png:color-type=2 -strip "$out/icon128.png"

# The .ico is written by hand: one 128x128 entry, a 24-bit BMP-style DIB (BGR rows,
# bottom-up) followed by an all-zero AND mask, so the icon is opaque everywhere.
"${im[@]}" "$out/icon128.png" -depth 8 rgb:"$work/icon.rgb"
python3 - "$work/icon.rgb" "$out/quenfold.ico" <<'PY'
import struct
import sys

rgb_path, ico_path = sys.argv[1], sys.argv[2]
size = 128
rgb = open(rgb_path, "rb").read()
assert len(rgb) == size * size * 3, len(rgb)

xor_stride = (size * 3 + 3) & ~3
and_stride = ((size + 31) // 32) * 4
xor = bytearray()
for y in reversed(range(size)):
    row = rgb[y * size * 3:(y + 1) * size * 3]
    bgr = bytearray(size * 3)
    bgr[0::3], bgr[1::3], bgr[2::3] = row[2::3], row[1::3], row[0::3]
    xor += bgr + bytes(xor_stride - len(bgr))
and_mask = bytes(and_stride * size)

header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 24, 0,
                     len(xor) + len(and_mask), 0, 0, 0, 0)
image = header + bytes(xor) + and_mask
icondir = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 24, len(image), 6 + 16)
with open(ico_path, "wb") as f:
    f.write(icondir + entry + image)
PY

# ---------------------------------------------------------------------------
# Checks on what was written
# ---------------------------------------------------------------------------
fail() { echo "make_resources.sh: $*" >&2; exit 1; }

[ "$("${identify[@]}" -format '%w %h' "$out/design_picture.jpg")" = "$W $H" ] || fail "design picture size"
[ "$("${identify[@]}" -format '%[interlace] %[channels]' "$out/design_picture.jpg")" = "JPEG srgb" ] ||
  fail "design picture is not a progressive colour JPEG"
[ "$("${identify[@]}" -format '%w %h %[channels]' "$out/icon128.png")" = "128 128 srgb" ] || fail "icon128.png not 128x128 RGB"

python3 - "$out/quenfold.ico" <<'PY'
import struct
import sys

data = open(sys.argv[1], "rb").read()
reserved, kind, count = struct.unpack_from("<HHH", data, 0)
assert (reserved, kind, count) == (0, 1, 1), (reserved, kind, count)
w, h, colors, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6)
assert (w, h, colors, planes, bits, offset) == (128, 128, 0, 1, 24, 22)
assert offset + length == len(data)
hsize, bw, bh, bplanes, bbits, compression = struct.unpack_from("<IiiHHI", data, offset)
assert (hsize, bw, bh, bplanes, bbits, compression) == (40, 128, 256, 1, 24, 0)
and_mask = data[offset + 40 + 128 * 384:]
assert len(and_mask) == 128 * 16 and not any(and_mask)
PY

echo "resources written to $out"
