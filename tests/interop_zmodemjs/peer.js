// zmodem.js as a ZMODEM peer on standard input and output, the way a web
// terminal runs it: a Sentry watches the byte stream, and the session it
// detects sends or receives.
//
//   node peer.js send FILE...   offer the files to the receiver that starts
//   node peer.js receive DIR    store the files a sender offers in DIR
//
// Exits 0 once the session has ended with every file through, 1 otherwise
// (the reason on standard error). Nothing but protocol bytes goes to
// standard output.
'use strict';

const fs = require('fs');
const path = require('path');

// The library reports on the console; standard output is the line.
const trace = process.env.ZMODEMJS_TRACE ? (...a) => console.error(...a) : () => {};
console.log = console.info = console.debug = console.warn = trace;

const Zmodem = require('zmodem.js');

const [mode, ...args] = process.argv.slice(2);
if ((mode !== 'send' && mode !== 'receive') || args.length === 0) {
  process.stderr.write('usage: peer.js send FILE... | peer.js receive DIR\n');
  process.exit(64);
}

let finished = false;

function finish(code, message) {
  if (finished) return;
  finished = true;
  if (message) process.stderr.write(`peer.js ${mode}: ${message}\n`);
  // Exit once everything written so far has gone out.
  process.stdout.write('', () => process.exit(code));
}

process.on('uncaughtException', (e) => finish(1, `error: ${e && e.stack ? e.stack : e}`));
process.on('unhandledRejection', (e) => finish(1, `error: ${e && e.stack ? e.stack : e}`));

// The data of a file in pieces of at most 8 KiB, as a browser reads them.
const PIECE = 8192;

function sendFiles(session) {
  const files = args.map((p) => ({ path: p, data: fs.readFileSync(p), stat: fs.statSync(p) }));
  let bytesRemaining = files.reduce((n, f) => n + f.data.length, 0);
  let chain = Promise.resolve();
  files.forEach((f, i) => {
    chain = chain.then(() => {
      const offer = {
        name: path.basename(f.path),
        size: f.data.length,
        mtime: new Date(f.stat.mtimeMs),
        files_remaining: files.length - i,
        bytes_remaining: bytesRemaining,
      };
      bytesRemaining -= f.data.length;
      return session.send_offer(offer).then((xfer) => {
        if (!xfer) throw new Error(`${offer.name} was skipped`);
        let at = 0;
        while (f.data.length - at > PIECE) {
          xfer.send(Array.from(f.data.subarray(at, at + PIECE)));
          at += PIECE;
        }
        return xfer.end(Array.from(f.data.subarray(at)));
      });
    });
  });
  chain
    .then(() => session.close())
    .then(() => finish(0))
    .catch((e) => finish(1, `${e && e.message ? e.message : e}`));
}

function receiveFiles(session) {
  const dir = args[0];
  const pending = [];
  session.on('offer', (offer) => {
    const details = offer.get_details();
    const pieces = [];
    offer.on('input', (octets) => pieces.push(Buffer.from(octets)));
    pending.push(
      offer.accept().then(() => {
        // Only the last component: the name comes from the peer.
        fs.writeFileSync(path.join(dir, path.basename(details.name)), Buffer.concat(pieces));
      }),
    );
  });
  session.on('session_end', () => {
    Promise.all(pending)
      .then(() => finish(0))
      .catch((e) => finish(1, `${e && e.message ? e.message : e}`));
  });
  session.start();
}

const sentry = new Zmodem.Sentry({
  to_terminal() {},
  sender(octets) {
    process.stdout.write(Buffer.from(octets));
  },
  on_retract() {},
  on_detect(detection) {
    const session = detection.confirm();
    if (session.type === 'send' && mode === 'send') {
      sendFiles(session);
    } else if (session.type === 'receive' && mode === 'receive') {
      receiveFiles(session);
    } else {
      finish(1, `the peer started a ${session.type} session`);
    }
  },
});

process.stdin.on('data', (chunk) => {
  if (finished) return;
  try {
    sentry.consume(Array.from(chunk));
  } catch (e) {
    finish(1, `${e && e.message ? e.message : e}`);
  }
});
process.stdin.on('end', () => finish(1, 'the line closed before the session ended'));
process.stdin.on('error', (e) => finish(1, `line error: ${e.message}`));
