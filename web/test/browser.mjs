// Starting Chromium or Firefox headless on a page of the site, served from
// this machine: what the browser tests and the measurements share.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

import { readPng } from './png.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
export const root = path.resolve(here, '../..');
export const site = process.env.VELMORA_SITE || path.join(root, 'build-web/site');
export const capture = process.env.VELMORA_CAPTURE || path.join(root, 'build/tools/capture/velmora-capture');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.ico': 'image/x-icon',
                '.txt': 'text/plain', '.png': 'image/png' };

// The site on 127.0.0.1 at a free port; resolves to its address. Faults a
// test may ask for: `rate`, the bytes a second of the whole link (a slow
// one); `missing`, files answered with 404; `drop`, files whose connection
// is cut after half their bytes; `garbled`, files whose bytes are not what
// they claim to be. close() ends every connection at once, as a lost link.
export function serveSite({ rate = 0, missing = [], drop = [], garbled = [] } = {}) {
  let linkFreeAt = 0;  // when the throttled link can send its next chunk
  const send = async (response, bytes, stopAt) => {
    const chunk = rate ? Math.max(1024, Math.floor(rate / 20)) : bytes.length;
    for (let at = 0; at < stopAt; at += chunk) {
      if (rate) {
        const now = Date.now();
        linkFreeAt = Math.max(now, linkFreeAt) + 1000 * chunk / rate;
        await new Promise(resolve => setTimeout(resolve, linkFreeAt - now));
      }
      if (response.destroyed) return;
      response.write(bytes.subarray(at, Math.min(stopAt, at + chunk)));
    }
    if (stopAt < bytes.length) response.destroy();
    else response.end();
  };
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(site, name.endsWith('/') ? `${name}index.html` : name);
    const base = path.basename(file);
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile() || missing.includes(base)) {
      response.writeHead(404);
      return response.end();
    }
    let bytes = fs.readFileSync(file);
    if (garbled.includes(base)) bytes = Buffer.from(bytes.toString('latin1').replace(/[{}]/g, '#'), 'latin1');
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
                              'Content-Length': bytes.length });
    send(response, bytes, drop.includes(base) ? bytes.length >> 1 : bytes.length);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}/`,
              close: () => { server.close(); server.closeAllConnections(); } });
  }));
}

export const insecureHost = 'velmora.test';

// Debian's Chromium, headless, with a fresh profile that goes when it closes.
export async function startBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--autoplay-policy=user-gesture-required',
                // A name for this machine that is no secure origin, as a plain-HTTP host is.
                `--host-resolver-rules=MAP ${insecureHost} 127.0.0.1`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.VELMORA_CHROMIUM || '/usr/bin/chromium',
                                           headless: true, args });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Debian's Firefox ESR, headless, driven through WebDriver BiDi; a profile of
// its own that goes when it closes.
export function startFirefox() {
  return puppeteer.launch({ browser: 'firefox', executablePath: process.env.VELMORA_FIREFOX || '/usr/bin/firefox-esr',
                            headless: true });
}

// A page 800x600 at one device pixel per CSS pixel, its errors collected.
export async function openPage(browser, url) {
  const page = await browser.newPage();
  page.problems = [];
  page.on('pageerror', error => page.problems.push(error.message));
  page.on('console', message => {
    if (message.type() === 'error') page.problems.push(message.text());
  });
  await page.setViewport({ width: 800, height: 600, deviceScaleFactor: 1 });
  await page.goto(url, { waitUntil: 'load' });
  return page;
}

// The canvas's pixels as RGB bytes, and the number of the frame they show
// (read in one go, between two frames).
export async function canvasRgb(page) {
  const { frame, pixels } = await page.evaluate(() => {
    const canvas = document.getElementById('screen');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode(...data.subarray(i, i + 0x8000));
    return { frame: window.velmoraStatus.frame, pixels: btoa(text) };
  });
  const rgba = Buffer.from(pixels, 'base64');
  const rgb = Buffer.alloc(rgba.length / 4 * 3);
  for (let i = 0, o = 0; i < rgba.length; i += 4) {
    rgb[o++] = rgba[i];
    rgb[o++] = rgba[i + 1];
    rgb[o++] = rgba[i + 2];
  }
  rgb.frame = frame;
  return rgb;
}

// velmora-capture with `options`, its PNG files in a new directory.
export function runCapture(options) {
  const directory = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-capture-'));
  const run = spawnSync(capture, [...options, '--png', directory], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`velmora-capture ${options.join(' ')} failed: ${run.stderr || run.error}`);
  return directory;
}

// Where two pictures differ: the count of pixels and the first one.
export function difference(actual, expected, width) {
  let count = 0, first = null;
  for (let i = 0; i < expected.length; i += 3) {
    if (actual[i] !== expected[i] || actual[i + 1] !== expected[i + 1] || actual[i + 2] !== expected[i + 2]) {
      if (!first) first = { x: (i / 3) % width, y: Math.floor(i / 3 / width) };
      ++count;
    }
  }
  return { count, first };
}

// velmora-capture's frame `frame` of a run with `options`, as RGB bytes.
export function captureFrame(frame, options = ['--frames', `${frame}`]) {
  const directory = runCapture([...options, '--png-frames', `${frame}`]);
  try {
    return readPng(path.join(directory, `frame-${String(frame).padStart(6, '0')}.png`)).rgb;
  } finally {
    fs.rmSync(directory, { recursive: true, force: true });
  }
}

// The canvas, read between two frames, shows the capture's frame of the same
// number; `options` gives the capture's options for that number.
export async function assertShowsCapture(page, options = frame => ['--frames', `${frame}`]) {
  const shown = await canvasRgb(page);
  assert.deepEqual(difference(shown, captureFrame(shown.frame, options(shown.frame)), 640), { count: 0, first: null });
}
