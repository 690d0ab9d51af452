#!/usr/bin/env bash
# Makes the image files that the import tests read, with ImageMagick and
# ffmpeg, and beside each file that the readers accept a reference decoding
# (FILE.pam, 8 bits per sample): ImageMagick's for BMP and JPEG files,
# ffmpeg's for TGA files (ImageMagick keeps a TGA file's row order as a tag
# instead of applying it). Run it in this folder; the results are committed.
set -euo pipefail
cd "$(dirname "$0")"
C=${CONVERT:-/usr/bin/convert}
F="ffmpeg -loglevel error -y"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
$C -size 13x9 xc: -sparse-color bilinear '0,0 red 12,0 yellow 0,8 blue 12,8 white' "$work/base.png"
$C "$work/base.png" \( -size 9x13 gradient:white-black -rotate 90 \) -alpha off \
   -compose copy_opacity -composite "$work/alpha.png"
base=$work/base.png alpha=$work/alpha.png

# BMP, accepted
$C "$base" -type TrueColor BMP3:im_bmp24.bmp
$C "$base" -colors 200 -type Palette -compress none BMP3:im_bmp8.bmp
$C "$base" -colors 12 -type Palette BMP3:im_bmp4.bmp
$C "$base" -monochrome BMP3:im_bmp1.bmp
$F -i "$base" -pix_fmt rgb555le ff_bmp16.bmp
$F -i "$alpha" -pix_fmt bgra ff_bmp32.bmp
$F -i "$base" -pix_fmt pal8 ff_bmp8.bmp
# BMP, refused: run-length coded, version-5 header with bit fields
$C "$base" -colors 200 -type Palette -compress RLE BMP3:bad_bmp8rle.bmp
$C "$alpha" BMP:bad_bmp32v5.bmp

# TGA, accepted
$C "$base" -compress none -type TrueColor TGA:im_tga24.tga
$C "$base" -compress RLE -type TrueColor TGA:im_tga24rle.tga
$C "$alpha" -compress none TGA:im_tga32.tga
$C "$alpha" -compress RLE TGA:im_tga32rle.tga
$C "$base" -colors 20 -type Palette -compress none TGA:im_tga8map.tga
$C "$base" -colors 20 -type Palette -compress RLE TGA:im_tga8maprle.tga
$C "$base" -colorspace Gray -type Grayscale -compress none TGA:im_tga8grey.tga
$C "$base" -colorspace Gray -type Grayscale -compress RLE TGA:im_tga8greyrle.tga
$F -i "$base" -pix_fmt rgb555le -rle 0 ff_tga16.tga
$F -i "$base" -pix_fmt rgb555le -rle 1 ff_tga16rle.tga
$F -i "$base" -pix_fmt bgr24 -rle 1 ff_tga24rle.tga
$F -i "$alpha" -pix_fmt bgra -rle 1 ff_tga32rle.tga
$F -i "$base" -pix_fmt pal8 -rle 0 ff_tga8map.tga

# JPEG, accepted
$C "$base" -quality 90 im_jpeg_color.jpg
$C "$base" -colorspace Gray -quality 90 im_jpeg_grey.jpg
$C "$base" -colorspace CMYK -quality 95 im_jpeg_cmyk.jpg
$C "$base" -interlace Plane -quality 90 im_jpeg_progressive.jpg
$F -i "$base" -pix_fmt yuvj444p ff_jpeg_color.jpg

# Not an image file of the three formats
$C "$base" bad_png.png

for f in im_* ff_*; do
  case "$f" in
    *.pam) ;;
    *.tga) $F -i "$f" -pix_fmt rgba -c:v pam -f image2 -update 1 "$f.pam" ;;
    *) $C "$f" -strip -colorspace sRGB -depth 8 "pam:$f.pam" ;;
  esac
done
