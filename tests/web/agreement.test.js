'use strict';

// The page engine and PluckEngine render the same script of calls; every sample must
// agree within 1e-6 of full scale. The C++ side is the program built from
// tests/agreement/render_script.cpp, named by TAVLO_RENDER_SCRIPT.

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const { ROOT, tavloCore, hasRealTable, TABLE } = require('./load-core.js');

const SCRIPT_PATH = path.join(ROOT, 'tests', 'agreement', 'script.json');
const TOLERANCE = 1e-6;
const program = process.env.TAVLO_RENDER_SCRIPT;

function skipReason()
{
    if (!program)
        return 'TAVLO_RENDER_SCRIPT is not set: build render_script and point it at the executable';
    if (!hasRealTable)
        return 'web/js/table.js is not generated yet';
    return false;
}

// Runs the script on the page engine; samples interleaved left, right.
function renderInScript(script)
{
    const { Engine } = tavloCore(TABLE);
    const engine = new Engine(script.sampleRate, script.seed);
    const total = Math.round(script.seconds * script.sampleRate);
    const block = script.blockSize;
    const L = new Float64Array(block), R = new Float64Array(block);
    const out = new Float64Array(2 * total);
    let next = 0;

    for (let at = 0, b = 0; at < total; at += block, b++)
    {
        while (next < script.events.length && script.events[next].block <= b)
        {
            const ev = script.events[next++];
            assert.equal(ev.block, b, 'events must name whole blocks in ascending order');
            if (ev.op === 'set') engine.setParam(ev.id, ev.value);
            else if (ev.op === 'noteOn') engine.noteOn(ev.note, ev.velocity);
            else if (ev.op === 'noteOff') engine.noteOff(ev.note);
            else if (ev.op === 'sustain') engine.sustain(ev.down);
            else if (ev.op === 'panic') engine.panic();
            else assert.fail(`unknown op ${ev.op}`);
        }
        const n = Math.min(block, total - at);
        engine.process(L, R, n);
        for (let i = 0; i < n; i++)
        {
            out[2 * (at + i)] = L[i];
            out[2 * (at + i) + 1] = R[i];
        }
    }
    assert.equal(next, script.events.length, 'events after the end of the script');
    return out;
}

function renderInCpp()
{
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tavlo-agreement-'));
    const file = path.join(dir, 'samples.f32');
    try
    {
        execFileSync(program, [SCRIPT_PATH, file], { stdio: ['ignore', 'ignore', 'pipe'] });
        const bytes = fs.readFileSync(file);
        const samples = new Float32Array(bytes.length / 4);
        for (let i = 0; i < samples.length; i++)
            samples[i] = bytes.readFloatLE(4 * i);
        return samples;
    }
    finally
    {
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

describe('page engine against PluckEngine', { skip: skipReason() }, () => {
    const script = JSON.parse(fs.readFileSync(SCRIPT_PATH, 'utf8'));

    it('renders the script to the same samples', () => {
        const want = renderInCpp();
        const got = renderInScript(script);
        assert.equal(got.length, want.length, 'sample count');

        let worst = 0, worstAt = -1, bad = 0, peak = 0;
        for (let i = 0; i < got.length; i++)
        {
            const d = Math.abs(got[i] - want[i]);
            peak = Math.max(peak, Math.abs(want[i]));
            if (!(d <= TOLERANCE))
                bad++;
            if (!(d <= worst))
            {
                worst = d;
                worstAt = i;
            }
        }
        const where = worstAt < 0 ? '' :
            ` worst ${worst} at sample ${worstAt >> 1} (${worstAt & 1 ? 'right' : 'left'}, ` +
            `block ${Math.floor((worstAt >> 1) / script.blockSize)}): page ${got[worstAt]}, C++ ${want[worstAt]}`;
        assert.equal(bad, 0, `${bad} of ${got.length} samples differ by more than ${TOLERANCE};${where}`);
        assert.ok(peak > 0.01, `the script should make sound (peak ${peak})`);
    });
});
