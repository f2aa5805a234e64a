// ./build.sh serve's server (web/serve.py): the port given or the next free
// one from 8000, the address printed only once it listens, one line when the
// port cannot be had.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const here = path.dirname(new URL(import.meta.url).pathname);
const script = path.resolve(here, '../serve.py');
let site;
before(() => {
  site = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-serve-'));
  fs.writeFileSync(path.join(site, 'index.html'), '<title>served</title>');
});
after(() => fs.rmSync(site, { recursive: true, force: true }));

// A listener on `port` (0: any free one), or null where another holds it.
function hold(port) {
  return new Promise(resolve => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
}

// Runs the server until it prints an address, or its exit, or for at most
// five seconds; a GET of the page is tried the moment the address is printed.
function serve(...port) {
  const child = spawn('python3', [script, site, ...port]);
  const timer = setTimeout(() => child.kill(), 5000);
  child.on('exit', () => clearTimeout(timer));
  return new Promise(resolve => {
    let stdout = '', stderr = '';
    child.stderr.on('data', data => { stderr += data; });
    child.stdout.on('data', async data => {
      stdout += data;
      const address = /http:\/\/127\.0\.0\.1:(\d+)\//.exec(stdout);
      if (!address) return;
      const page = await fetch(address[0]).then(response => response.text(), error => `${error}`);
      child.kill();
      resolve({ stdout, stderr, port: Number(address[1]), page });
    });
    child.on('exit', code => resolve({ stdout, stderr, code }));
  });
}

describe('./build.sh serve', () => {
  test('a port given and free: the address printed once the page can be fetched', async () => {
    const free = await hold(0);
    const port = free.address().port;
    await new Promise(resolve => free.close(resolve));
    const run = await serve(`${port}`);
    assert.equal(run.port, port);
    assert.equal(run.stdout, `Serving on http://127.0.0.1:${port}/ (Ctrl+C ends)\n`);
    assert.equal(run.page, '<title>served</title>');
  });

  test('a port given and taken: one line, exit 1, no address', async () => {
    const taken = await hold(0);
    const port = taken.address().port;
    const run = await serve(`${port}`);
    taken.close();
    assert.equal(run.code, 1);
    assert.equal(run.stdout, '');
    assert.match(run.stderr, new RegExp(`^Velmora: cannot serve on port ${port}: .*in use\\.\\n$`));
  });

  test('no port with 8000 taken: the next free one', async () => {
    const holder = await hold(8000);  // null: another program has it
    const run = await serve();
    if (holder) holder.close();
    assert.ok(run.port > 8000 && run.port < 8100, `served on ${run.port}`);
    assert.equal(run.page, '<title>served</title>');
  });

  test('a port out of range is refused before anything listens', async () => {
    const run = await serve('70000');
    assert.equal(run.code, 1);
    assert.equal(run.stderr, 'Velmora: the port must be from 1 to 65535, not 70000.\n');
  });
});
