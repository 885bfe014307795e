#!/usr/bin/env node
// wizard-bitmap.mjs ICON.png OUT.bmp: the picture on the left of the setup program's finish
// page (NSIS wants a 164x314 BMP there): the application icon, an 8-bit RGBA PNG as the
// build draws it, centred on the page's light blue. Without it NSIS shows its own picture of
// an old computer.
import fs from 'node:fs'
import zlib from 'node:zlib'

const [iconFile, outFile] = process.argv.slice(2)
const WIDTH = 164
const HEIGHT = 314
const BACKGROUND = [0xea, 0xf2, 0xff]

function readPng(file) {
  const png = fs.readFileSync(file)
  let width = 0
  let height = 0
  const data = []
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at)
    const type = png.toString('latin1', at + 4, at + 8)
    const body = png.subarray(at + 8, at + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      if (body[8] !== 8 || body[9] !== 6 || body[12] !== 0) throw new Error(`${file}: not an 8-bit RGBA PNG without interlacing`)
    } else if (type === 'IDAT') {
      data.push(body)
    }
    at += 12 + length
  }
  // Undo the per-row filters (PNG specification, section 9).
  const raw = zlib.inflateSync(Buffer.concat(data))
  const stride = width * 4
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)]
    const row = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    for (let x = 0; x < stride; x += 1) {
      const a = x >= 4 ? pixels[y * stride + x - 4] : 0
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0
      const c = x >= 4 && y > 0 ? pixels[(y - 1) * stride + x - 4] : 0
      let predictor = 0
      if (filter === 1) predictor = a
      else if (filter === 2) predictor = b
      else if (filter === 3) predictor = (a + b) >> 1
      else if (filter === 4) {
        const p = a + b - c
        const pa = Math.abs(p - a)
        const pb = Math.abs(p - b)
        const pc = Math.abs(p - c)
        predictor = pa <= pb && pa <= pc ? a : pb <= pc ? b : c
      }
      pixels[y * stride + x] = (row[x] + predictor) & 0xff
    }
  }
  return { width, height, pixels }
}

const icon = readPng(iconFile)
const left = Math.floor((WIDTH - icon.width) / 2)
const top = Math.floor((HEIGHT - icon.height) / 2)
// A bottom-up 24-bit BMP, rows padded to four bytes.
const rowSize = Math.ceil((WIDTH * 3) / 4) * 4
const bmp = Buffer.alloc(54 + rowSize * HEIGHT)
bmp.write('BM', 0, 'latin1')
bmp.writeUInt32LE(bmp.length, 2)
bmp.writeUInt32LE(54, 10)
bmp.writeUInt32LE(40, 14)
bmp.writeInt32LE(WIDTH, 18)
bmp.writeInt32LE(HEIGHT, 22)
bmp.writeUInt16LE(1, 26)
bmp.writeUInt16LE(24, 28)
bmp.writeUInt32LE(rowSize * HEIGHT, 34)
for (let y = 0; y < HEIGHT; y += 1) {
  for (let x = 0; x < WIDTH; x += 1) {
    const ix = x - left
    const iy = y - top
    const inside = ix >= 0 && iy >= 0 && ix < icon.width && iy < icon.height
    const at = (iy * icon.width + ix) * 4
    const alpha = inside ? icon.pixels[at + 3] / 255 : 0
    const out = 54 + (HEIGHT - 1 - y) * rowSize + x * 3
    for (let channel = 0; channel < 3; channel += 1) {
      const over = inside ? icon.pixels[at + channel] : 0
      // BMP keeps blue, green, red.
      bmp[out + 2 - channel] = Math.round(over * alpha + BACKGROUND[channel] * (1 - alpha))
    }
  }
}
fs.writeFileSync(outFile, bmp)
