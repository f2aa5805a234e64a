// Reads the 8-bit indexed PNG files velmora-capture writes, and the RGB or
// RGBA screenshots of the browser: their pixels as RGB bytes (through the
// file's own palette where it has one).
import fs from 'node:fs';
import zlib from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row filters of `bytes` bytes per pixel.
function unfilter(data, width, height, bytes) {
  const stride = width * bytes;
  const out = Buffer.alloc(stride * height);
  for (let y = 0; y < height; ++y) {
    const filter = data[y * (stride + 1)];
    const row = data.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; ++x) {
      const left = x >= bytes ? out[y * stride + x - bytes] : 0;
      const up = y > 0 ? out[(y - 1) * stride + x] : 0;
      const corner = x >= bytes && y > 0 ? out[(y - 1) * stride + x - bytes] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][filter];
      if (predictor === undefined) throw new Error(`unknown PNG row filter ${filter}`);
      out[y * stride + x] = (row[x] + predictor) & 0xFF;
    }
  }
  return out;
}

const BytesPerPixel = { 2: 3, 3: 1, 6: 4 };  // by colour type: RGB, indexed, RGBA

export function readPng(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file} is no PNG file`);
  let width = 0, height = 0, type = 0, palette = null;
  const compressed = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at), chunk = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (chunk === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      type = body[9];
      if (body[8] !== 8 || !BytesPerPixel[type] || body[12] !== 0) throw new Error(`${file}: no 8-bit RGB(A) or indexed`);
    }
    if (chunk === 'PLTE') palette = body;
    if (chunk === 'IDAT') compressed.push(body);
    at += 12 + length;
  }
  const bytesPerPixel = BytesPerPixel[type];
  const pixels = unfilter(zlib.inflateSync(Buffer.concat(compressed)), width, height, bytesPerPixel);
  const rgb = Buffer.alloc(width * height * 3);
  if (type === 3) {
    if (!palette) throw new Error(`${file} has no palette`);
    pixels.forEach((index, i) => palette.copy(rgb, i * 3, index * 3, index * 3 + 3));
  } else {
    for (let i = 0; i < width * height; ++i) pixels.copy(rgb, i * 3, i * bytesPerPixel, i * bytesPerPixel + 3);
  }
  return { width, height, rgb };
}
