// A bridge client on Node's ws: refused as a web page, then as a local
// program logs in, monitors, answers and hangs up the call the test makes
// ring, with a ping, a fragmented command and a clean close on the way.
// Usage: node ws-client.js <port> <ca.pem>
'use strict';
const fs = require('fs');
const WebSocket = require('ws');
const [port, caFile] = process.argv.slice(2);
const url = `wss://localhost:${port}`;
const ca = fs.readFileSync(caFile);
const say = (line) => process.stdout.write(line + '\n');
const fail = (why) => { say('FAIL ' + why); process.exit(1); };
setTimeout(() => fail('timed out'), 60000).unref();

function refusedAsWebPage() {
  return new Promise((resolve) => {
    const ws = new WebSocket(url, { ca, origin: 'https://evil.example' });
    ws.on('open', () => fail('a web page was let in'));
    ws.on('unexpected-response', (req, res) => { say('REFUSED ' + res.statusCode); resolve(res.statusCode); });
    ws.on('error', () => {});
  });
}

async function main() {
  if ((await refusedAsWebPage()) !== 403) fail('expected 403');
  const ws = new WebSocket(url, { ca });
  let key = null;
  let step = 'login';
  const packet = (cmd, extra = '') => `<Packet RequestId="${cmd}-1"><Command>${cmd}</Command>${extra}</Packet>`;
  ws.on('error', (e) => fail('error ' + e.message));
  ws.on('open', () => {
    ws.ping('are-you-there');
    ws.send(packet('login'));
  });
  ws.on('pong', (data) => say('PONG ' + data.toString()));
  ws.on('message', (data, isBinary) => {
    if (isBinary) fail('binary message');
    const text = data.toString();
    const tag = (name) => { const m = text.match(new RegExp(`<${name}>([^<]*)</${name}>`)); return m ? m[1] : null; };
    if (step === 'login' && tag('Result') === 'SUCCESS') {
      step = 'monitor';
      // The device monitor goes in two fragments.
      const monitor = packet('monitor', '<Entity>DEVICE</Entity>');
      ws.send(monitor.slice(0, 20), { fin: false });
      ws.send(monitor.slice(20), { fin: true });
      ws.send(packet('monitor', '<Entity>CONNECTION</Entity>'));
      return;
    }
    if (tag('EntityName') === 'DEVICE') {
      say('DEVICE ' + tag('State'));
      if (step === 'monitor') { step = 'ready'; say('READY'); }
      return;
    }
    if (tag('EntityName') !== 'CONNECTION') return;
    const state = tag('State');
    say(`CONNECTION ${tag('Event')} ${state || '-'} ${tag('CallerTel') || '-'}`);
    if (state === 'RINGING' && !key) { key = tag('Id'); ws.send(packet('answer', `<Id>${key}</Id>`)); }
    else if (state === 'CONNECTED' && tag('Id') === key) ws.send(packet('hangup', `<Id>${key}</Id>`));
    else if (tag('Event') === 'ENDED' && tag('Id') === key) ws.close(1000, 'done');
  });
  ws.on('close', (code) => {
    if (code !== 1000) fail('close code ' + code);
    if (!key) fail('no call seen');
    say('PASS');
    process.exit(0);
  });
}
main();
