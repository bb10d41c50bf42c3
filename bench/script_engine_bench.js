'use strict';

// The page's script engine on the benchmark's load: full polyphony, every oscillator
// of every voice live for good. Prints one line, "rt <factor>": seconds of audio per
// second of this process's CPU time, at 48 kHz in calls of the given length.
// Usage: node script_engine_bench.js <block> <audio seconds>
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const tavloCore = require(path.join(root, 'web', 'js', 'core.js'));
const TABLE = require(path.join(root, 'web', 'js', 'table.js'));

const RATE = 48000;
const NOSC = 200;
const block = Number(process.argv[2] || 512);
const seconds = Number(process.argv[3] || 2);

const { Engine } = tavloCore(TABLE);
const engine = new Engine(RATE, 7);

for (let i = 0; i < engine.v.length; i++)
    engine.noteOn(48 + i, 1.0);

// The same filling as the C++ benchmark: silent oscillators get a quiet partial of
// their own, nothing decays and every oscillator rings for 1e5 s, so every call
// carries the full load and the output stays audible.
const HOLD_R = Math.exp(-6.9 / (1e5 * RATE));
for (const v of engine.v)
{
    v.cents = 0;
    for (let o = 0; o < NOSC; o++)
    {
        if (v.env[o] === 0)
        {
            const w = 2 * Math.PI * (110 + 53 * o) / RATE;
            v.wB[o] = w;
            v.y1[o] = 0;
            v.y2[o] = -1e-3 / HOLD_R * Math.sin(w);
            v.env[o] = 1e-3;
        }
        v.rr[o] = HOLD_R;
        v.c[o] = 2 * HOLD_R * Math.cos(v.wB[o]);
        v.r2[o] = HOLD_R * HOLD_R;
        v.rb[o] = 1;
    }
}

const L = new Float64Array(4096), R = new Float64Array(4096);
const calls = Math.max(1, Math.round(seconds * RATE / block));

for (let i = 0; i < Math.min(calls, 200); i++)     // let the JIT settle first
    engine.process(L, R, block);

const start = process.cpuUsage();
for (let i = 0; i < calls; i++)
    engine.process(L, R, block);
const used = process.cpuUsage(start);
const cpuSeconds = (used.user + used.system) / 1e6;

process.stdout.write(`rt ${(calls * block / RATE) / cpuSeconds}\n`);
