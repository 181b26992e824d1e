// Loads a zemcom trace into speedscope, a trace viewer from the npm registry, in headless
// Chromium, as a person would: the viewer's own page, its file picker, the trace. Passes when
// the viewer read the file without an error or a complaint (speedscope warns on the console of
// events that do not nest or close), and lists a profile for every thread track of the trace
// that holds slices, named by its process and thread. Takes a screenshot of the companion's
// drawing thread and one of the list of tracks.
//
//   node load_in_speedscope.mjs --modules DIR --trace FILE --screenshot PNG
//
// Chromium comes from ZEMCOM_CHROMIUM, or chromium on the PATH. Exits 77 (skipped) with the
// reason where none is found or none can start here.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const kSkipped = 77;
// Every wait below is for a state of the page; the bound only ends a wait that never gets there.
const kStateAllowance = 60_000;

function argument(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error(`usage: node load_in_speedscope.mjs --modules DIR --trace FILE --screenshot PNG`);
    process.exit(64);
  }
  return process.argv[at + 1];
}

function findChromium() {
  const named = process.env.ZEMCOM_CHROMIUM;
  if (named && named !== 'ZEMCOM_CHROMIUM-NOTFOUND') return named;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {
      // not on the PATH
    }
  }
  return null;
}

function skip(reason) {
  console.log(`SKIPPED: ${reason}`);
  process.exit(kSkipped);
}

const modules = argument('--modules');
const tracePath = path.resolve(argument('--trace'));
const screenshot = path.resolve(argument('--screenshot'));
const require = createRequire(path.join(modules, 'index.js'));
const { chromium } = require('playwright-core');
const viewerPage = path.join(modules, 'speedscope', 'dist', 'release', 'index.html');

// What the viewer should list: each thread track of the trace that holds a slice.
const trace = JSON.parse(fs.readFileSync(tracePath, 'utf8'));
const events = Array.isArray(trace) ? trace : trace.traceEvents;
const processNames = new Map();
const threadNames = new Map();
const threadsWithSlices = new Set();
for (const event of events) {
  if (event.ph === 'M' && event.name === 'process_name') processNames.set(event.pid, event.args.name);
  if (event.ph === 'M' && event.name === 'thread_name') {
    threadNames.set(`${event.pid}:${event.tid}`, event.args.name);
  }
  if (event.ph === 'X') threadsWithSlices.add(`${event.pid}:${event.tid}`);
}
const expectedTracks = [...threadsWithSlices].map((key) => {
  const [pid, tid] = key.split(':');
  return `${processNames.get(Number(pid))} (pid ${pid}), ${threadNames.get(key)} (tid ${tid})`;
});
if (expectedTracks.length === 0) {
  console.error(`${tracePath}: no thread track with slices`);
  process.exit(1);
}

const chromiumPath = findChromium();
if (!chromiumPath) skip('no Chromium found (set ZEMCOM_CHROMIUM, or install the chromium package)');

// A profile of its own, and nothing that reaches out of the machine.
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zemcom-viewer-'));
const flags = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
// Chromium's sandbox refuses to run as root; a user keeps it.
if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');

let context;
try {
  context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: flags,
    viewport: { width: 1400, height: 800 },
    timeout: kStateAllowance,
  });
} catch (error) {
  fs.rmSync(profile, { recursive: true, force: true });
  skip(`Chromium (${chromiumPath}) cannot start here: ${String(error.message).split('\n')[0]}`);
}

const problems = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  page.setDefaultTimeout(kStateAllowance);
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  page.on('console', (message) => {
    // The import's complaints are warnings; the renderer's notes on the software GL are not
    // about the trace.
    const text = message.text();
    if ((message.type() === 'error' || message.type() === 'warning') && !text.includes('GL Driver')) {
      problems.push(`console ${message.type()}: ${text.slice(0, 300)}`);
    }
  });

  await page.goto(`file://${viewerPage}`);
  await page.setInputFiles('input[type=file]', tracePath);
  // Loaded: the toolbar names the first profile and how many there are.
  const count = page.getByText(`(1/${expectedTracks.length})`);
  await count.waitFor();
  if (await page.getByText('Something went wrong').count() > 0) problems.push('speedscope says something went wrong');

  // The list of profiles: one per thread track with slices.
  await count.click();
  const listed = await page.evaluate(() => document.body.innerText);
  for (const track of expectedTracks) {
    if (!listed.includes(track)) problems.push(`track not listed: ${track}`);
  }
  await page.screenshot({ path: screenshot.replace(/\.png$/, '-tracks.png') });

  // The companion's drawing thread, in the time order view: its waits for a turn and its turns.
  const drawing = expectedTracks.find((track) => track.startsWith('companion ') && track.includes('drawing'));
  if (!drawing) {
    problems.push('no drawing thread of the companion among the tracks');
  } else {
    await page.getByText(drawing, { exact: true }).last().click();
    await page.getByText(`${drawing} (`).first().waitFor();
  }
  await page.screenshot({ path: screenshot });
} catch (error) {
  problems.push(`the viewer did not get there: ${error.message}`);
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  process.exit(1);
}
console.log(`speedscope read ${tracePath} and lists its ${expectedTracks.length} thread tracks:`);
for (const track of expectedTracks) console.log(`  ${track}`);
console.log(`screenshots: ${screenshot} and its -tracks.png`);
