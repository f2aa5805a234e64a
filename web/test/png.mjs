// Reads the 8-bit indexed PNG files velmora-capture writes: their pixels as
// RGB bytes through the file's own palette.
import fs from 'node:fs';
import zlib from 'node:zlib';

function paeth(a, b, c) {
  const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Undoes the row filters of one byte per pixel.
function unfilter(data, width, height) {
  const out = Buffer.alloc(width * height);
  for (let y = 0; y < height; ++y) {
    const filter = data[y * (width + 1)];
    const row = data.subarray(y * (width + 1) + 1, (y + 1) * (width + 1));
    for (let x = 0; x < width; ++x) {
      const left = x > 0 ? out[y * width + x - 1] : 0;
      const up = y > 0 ? out[(y - 1) * width + x] : 0;
      const corner = x > 0 && y > 0 ? out[(y - 1) * width + x - 1] : 0;
      const predictor = [0, left, up, (left + up) >> 1, paeth(left, up, corner)][filter];
      if (predictor === undefined) throw new Error(`unknown PNG row filter ${filter}`);
      out[y * width + x] = (row[x] + predictor) & 0xFF;
    }
  }
  return out;
}

export function readIndexedPng(file) {
  const bytes = fs.readFileSync(file);
  if (bytes.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file} is no PNG file`);
  let width = 0, height = 0, palette = null;
  const compressed = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at), type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      if (body[8] !== 8 || body[9] !== 3 || body[12] !== 0) throw new Error(`${file} is not 8-bit indexed`);
    }
    if (type === 'PLTE') palette = body;
    if (type === 'IDAT') compressed.push(body);
    at += 12 + length;
  }
  if (!palette) throw new Error(`${file} has no palette`);
  const indices = unfilter(zlib.inflateSync(Buffer.concat(compressed)), width, height);
  const rgb = Buffer.alloc(width * height * 3);
  indices.forEach((index, i) => palette.copy(rgb, i * 3, index * 3, index * 3 + 3));
  return { width, height, rgb };
}
