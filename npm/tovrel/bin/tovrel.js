#!/usr/bin/env node
// Runs the tovrel program of this platform, which npm installed from one of
// this package's optional dependencies (@tovrel/cli-<platform>-<cpu>, picked
// by their "os" and "cpu" fields), with this command line's arguments,
// standard streams and environment, and ends the way it ended: with its exit
// status, or killed by the same signal. SIGINT, SIGTERM and SIGHUP sent to
// this process are passed on to the program. The program knows that npm
// updates it from its own path (under node_modules/@tovrel/cli-...).
'use strict';

const { spawn } = require('node:child_process');
const path = require('node:path');
const os = require('node:os');

const manifest = require('../package.json');
const platform = `${process.platform}-${process.arch}`;
const wanted = `@tovrel/cli-${platform}`;

function fail(message) {
  process.stderr.write(`tovrel: ${message}\n`);
  process.exit(1);
}

function programPath() {
  const published = Object.keys(manifest.optionalDependencies || {});
  if (!published.includes(wanted)) {
    const platforms = published.map((name) => name.replace('@tovrel/cli-', '')).join(', ');
    fail(`npm has no tovrel program for ${platform} (only for ${platforms || 'none'}); ` +
      `see ${manifest.homepage} for other ways to install it`);
  }
  let dir;
  try {
    dir = path.dirname(require.resolve(`${wanted}/package.json`));
  } catch {
    fail(`the package ${wanted}, which holds the tovrel program for ${platform}, is not installed. ` +
      'npm installs it with tovrel unless optional dependencies are left out (--omit=optional, ' +
      '--no-optional): install tovrel again without that');
  }
  return path.join(dir, 'bin', process.platform === 'win32' ? 'tovrel.exe' : 'tovrel');
}

const program = programPath();

// Listening before the program starts, so that no signal falls between its
// start and the listeners; one that comes before it runs is passed on once
// it does.
const forwarded = ['SIGINT', 'SIGTERM', 'SIGHUP'];
let child = null;
const early = [];
const forward = (signal) => {
  if (child === null) {
    early.push(signal);
  } else if (child.exitCode === null && child.signalCode === null) {
    // A Ctrl-C reaches the program from the terminal as well; one more
    // SIGINT while it is ending does no harm.
    child.kill(signal);
  }
};
for (const signal of forwarded) process.on(signal, forward);

child = spawn(program, process.argv.slice(2), { stdio: 'inherit' });
for (const signal of early) forward(signal);

child.on('error', (err) => fail(`cannot run ${program}: ${err.message}`));
child.on('exit', (code, signal) => {
  if (signal === null) process.exit(code);
  // Ends by the same signal, so that a shell sees what the program saw.
  for (const name of forwarded) process.removeListener(name, forward);
  process.kill(process.pid, signal);
  // A signal whose default action is not to end the process.
  process.exit(128 + (os.constants.signals[signal] || 0));
});
