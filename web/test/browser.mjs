// Starting Chromium or Firefox headless on a page of the site, served from
// this machine: what the browser tests and the measurements share.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

const here = path.dirname(new URL(import.meta.url).pathname);
export const root = path.resolve(here, '../..');
export const site = process.env.VELMORA_SITE || path.join(root, 'build-web/site');
export const capture = process.env.VELMORA_CAPTURE || path.join(root, 'build/tools/capture/velmora-capture');

const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.ico': 'image/x-icon',
                '.txt': 'text/plain', '.png': 'image/png' };

// The site on 127.0.0.1 at a free port; resolves to its address.
export function serveSite() {
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(site, name.endsWith('/') ? `${name}index.html` : name);
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404);
      return response.end();
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise(resolve => server.listen(0, '127.0.0.1', () => {
    resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => server.close() });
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
