// The pixels of 8-bit, non-interlaced RGB or RGBA PNG pictures (screenshots, captures), for
// the end-to-end tests that look at what was drawn.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { inflateSync } from 'node:zlib'

// {width, height, channels, stride, pixels, rgb(x, y)} of a PNG file's bytes; `at` is `rgb`.
export function decodePng(data) {
  let offset = 8
  let width = 0
  let height = 0
  let channels = 0
  const idat = []
  while (offset < data.length) {
    const length = data.readUInt32BE(offset)
    const type = data.toString('latin1', offset + 4, offset + 8)
    const body = data.subarray(offset + 8, offset + 8 + length)
    if (type === 'IHDR') {
      width = body.readUInt32BE(0)
      height = body.readUInt32BE(4)
      assert.equal(body[8], 8, 'bit depth')
      channels = { 2: 3, 6: 4 }[body[9]]
      assert.ok(channels, `colour type ${body[9]}`)
      assert.equal(body[12], 0, 'interlace')
    } else if (type === 'IDAT') {
      idat.push(body)
    }
    offset += 12 + length
  }
  const raw = inflateSync(Buffer.concat(idat))
  const stride = width * channels
  const pixels = Buffer.alloc(stride * height)
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)]
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1))
    const row = y * stride
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? pixels[row + i - channels] : 0
      const b = y > 0 ? pixels[row - stride + i] : 0
      const c = i >= channels && y > 0 ? pixels[row - stride + i - channels] : 0
      const p = a + b - c
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c
      const predicted = [0, a, b, (a + b) >> 1, paeth][filter]
      pixels[row + i] = (line[i] + predicted) & 0xff
    }
  }
  const rgb = (x, y) => {
    const at = y * stride + x * channels
    return [pixels[at], pixels[at + 1], pixels[at + 2]]
  }
  return { width, height, channels, stride, pixels, rgb, at: rgb }
}

// The same, of a PNG file.
export const readPng = (file) => decodePng(readFileSync(file))
