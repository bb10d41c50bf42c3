'use strict';

const { describe, it } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const vm = require('node:vm');

const { CORE_PATH, TABLE_PATH, PARTIAL_TABLE_CPP, tavloCore, hasRealTable, TABLE } = require('./load-core.js');
const { makeTable, ANCHOR_NOTES, TELLING_ROWS } = require('./fixtures/synthetic-table.js');

const core = tavloCore(TABLE);
const { Engine, PARAMS } = core;

const SR = 48000;

function close(actual, expected, tol, what)
{
    assert.ok(Math.abs(actual - expected) <= tol,
              `${what}: ${actual} is not within ${tol} of ${expected}`);
}

function closeAll(actual, expected, tol, what)
{
    assert.equal(actual.length, expected.length, `${what}: length`);
    for (let i = 0; i < expected.length; i++)
        close(actual[i], expected[i], tol, `${what}[${i}]`);
}

// Independent xorshift32 on unsigned numbers, to check the engine's int32 version.
function xorshiftStates(start, count)
{
    const out = [];
    let x = BigInt(start);
    const mask = 0xffffffffn;
    for (let i = 0; i < count; i++)
    {
        x ^= (x << 13n) & mask;
        x ^= x >> 17n;
        x ^= (x << 5n) & mask;
        out.push(Number(x));
    }
    return out;
}

function render(engine, samples, block)
{
    const L = new Float64Array(samples), R = new Float64Array(samples);
    const bl = new Float64Array(block), br = new Float64Array(block);
    for (let at = 0; at < samples; at += block)
    {
        const n = Math.min(block, samples - at);
        engine.process(bl, br, n);
        L.set(bl.subarray(0, n), at);
        R.set(br.subarray(0, n), at);
    }
    return { L, R };
}

function peakOf(a)
{
    let m = 0;
    for (const x of a)
        m = Math.max(m, Math.abs(x));
    return m;
}

describe('module shape', () => {
    it('lists the sixteen parameters in order with their ranges and defaults', () => {
        assert.deepEqual(Object.entries(PARAMS), [
            ['bright', [0, 1, 0.5]], ['velCurve', [0, 1, 0.22]], ['decay', [0.25, 2, 1]],
            ['beat', [0, 2, 1]], ['settle', [0, 2, 1]], ['symp', [0, 2, 0]],
            ['width', [0, 1, 0.6]], ['damp', [0, 1, 0]], ['body', [0, 2, 1]],
            ['pluck', [0, 1, 0.3]], ['vary', [0, 1, 1]], ['pos', [0, 1, 0]],
            ['tuneA', [415, 466, 440]], ['vol', [0, 1, 0.7]], ['wet', [0, 1, 0.3]],
            ['size', [0, 1, 0.4]],
        ]);
    });

    it('exports the constants and nothing else', () => {
        assert.deepEqual(Object.keys(core),
                         ['PARAMS', 'K', 'NV', 'LO', 'HI', 'BODY', 'VIZ_SIZE', 'clamp', 'Engine']);
        assert.equal(core.K, 100);
        assert.equal(core.NV, 32);
        assert.equal(core.LO, 48);
        assert.equal(core.HI, 96);
        assert.equal(core.VIZ_SIZE, 57);
        assert.deepEqual(core.BODY, [[123, 0.3], [226, 0.6], [322, 0.6], [363, 0.45], [466, 0.5],
                                     [492, 0.6], [568, 0.8], [750, 0.6], [855, 0.5], [981, 0.5]]);
        const cases = [[-1, 0, 1, 0], [2, 0, 1, 1], [0.5, 0, 1, 0.5], [0, 0, 1, 0], [1, 0, 1, 1]];
        for (const [x, a, b, want] of cases)
            assert.equal(core.clamp(x, a, b), want, `clamp(${x}, ${a}, ${b})`);
    });

    it('starts the engine at the defaults with free voices', () => {
        const e = new Engine(SR);
        const defaults = Object.fromEntries(Object.entries(PARAMS).map(([id, r]) => [id, r[2]]));
        assert.deepEqual(e.p, defaults);
        assert.equal(e.v.length, 32);
        for (const v of e.v)
        {
            assert.equal(v.active, false);
            assert.equal(v.note, -1);
            assert.equal(v.y1.length, 200);
        }
        assert.equal(e.lastNote, -1);
        assert.equal(e.pedal, false);
        assert.equal(e.mono.length, 4096);
        assert.equal(e.vb.length, 4096);
    });

    it('runs the same from its source text in a fresh global scope', () => {
        const tableSrc = hasRealTable ? fs.readFileSync(TABLE_PATH, 'utf8')
                                      : `var TAVLO_TABLE = ${JSON.stringify(TABLE)};\n`;
        const coreSrc = fs.readFileSync(CORE_PATH, 'utf8');

        const onlyCore = {};
        vm.runInNewContext(coreSrc, onlyCore);
        assert.deepEqual(Object.keys(onlyCore), ['tavloCore'], 'core.js leaves one global');

        const sandbox = {};
        vm.runInNewContext(tableSrc, sandbox);
        vm.runInNewContext(coreSrc, sandbox);
        const script = `
            var c = tavloCore(TAVLO_TABLE), e = new c.Engine(48000);
            e.setParam('symp', 1);
            e.noteOn(60, 0.8); e.noteOn(67, 0.4);
            var L = new Float64Array(1024), R = new Float64Array(1024), out = [];
            e.process(L, R, 512);
            e.sustain(true); e.noteOff(60); e.sustain(false); e.panic(); e.noteOn(72, 1);
            e.process(L.subarray(512), R.subarray(512), 512);
            [Array.from(L), Array.from(R), Array.from(e.getViz(new Float64Array(57))), Object.keys(c.PARAMS)];`;
        // Copy into this realm: arrays of another realm have other prototypes.
        const [L, R, viz, keys] = JSON.parse(JSON.stringify(vm.runInNewContext(script, sandbox)));

        const e = new Engine(SR);
        e.setParam('symp', 1);
        e.noteOn(60, 0.8);
        e.noteOn(67, 0.4);
        const l = new Float64Array(1024), r = new Float64Array(1024);
        e.process(l, r, 512);
        e.sustain(true); e.noteOff(60); e.sustain(false); e.panic(); e.noteOn(72, 1);
        e.process(l.subarray(512), r.subarray(512), 512);
        assert.deepEqual(L, Array.from(l));
        assert.deepEqual(R, Array.from(r));
        assert.deepEqual(viz, Array.from(e.getViz(new Float64Array(57))));
        assert.deepEqual(keys, Object.keys(PARAMS));
        assert.ok(peakOf(l) > 0);
    });

    it('exports through module only where a CommonJS module exists', () => {
        const coreSrc = fs.readFileSync(CORE_PATH, 'utf8');
        const withModule = { module: { exports: {} } };
        vm.runInNewContext(coreSrc, withModule);
        assert.equal(withModule.module.exports, withModule.tavloCore);
        assert.match(coreSrc.trimEnd().split('\n').pop(),
                     /^if \(typeof module !== 'undefined'\) module\.exports = tavloCore;$/);
    });
});

describe('setParam', () => {
    it('clamps to the range', () => {
        const cases = [
            ['tuneA', 500, 466], ['tuneA', 0, 415], ['tuneA', 442.5, 442.5], ['vol', -1, 0],
            ['decay', 0.1, 0.25], ['decay', 3, 2], ['symp', 1, 1], ['damp', true, 1],
            ['pos', '0.25', 0.25], ['width', Infinity, 1], ['bright', -Infinity, 0],
        ];
        for (const [id, value, want] of cases)
        {
            const e = new Engine(SR);
            e.setParam(id, value);
            assert.equal(e.p[id], want, `${id} = ${String(value)}`);
        }
    });

    it('ignores unknown ids and values that are not numbers', () => {
        const e = new Engine(SR);
        const before = JSON.stringify(e.p);
        for (const id of ['nope', 'toString', '__proto__', 'constructor', 'hasOwnProperty', 'Vol', ''])
            e.setParam(id, 0.5);
        e.setParam('vol', NaN);
        e.setParam('tuneA', 'loud');
        assert.equal(JSON.stringify(e.p), before);
        assert.deepEqual(Object.keys(e.p), Object.keys(PARAMS));
        assert.equal(Object.getPrototypeOf(e.p), Object.prototype);
    });
});

describe('generator', () => {
    it('starts from 12345 without a seed, or with a seed of 0', () => {
        for (const seed of [undefined, 0])
        {
            const e = new Engine(SR, seed);
            assert.equal(e.seed, 12345);
            const want = xorshiftStates(12345, 3);
            for (const s of want)
                assert.equal(e.rnd(), s / 4294967296);
            assert.equal(e.seed >>> 0, want[2]);
        }
    });

    it('gives the documented states from 7 and stays unsigned past bit 31', () => {
        const e = new Engine(SR, 7);
        const want = [1892583, 470389255, 3882205507, 3069989445];
        const got = want.map(() => e.rnd());
        closeAll(got, [0.00044065, 0.10952103, 0.90389641, 0.71478762], 5e-9, 'draws');
        assert.deepEqual(got.map((u) => u * 4294967296), want);
        const more = xorshiftStates(want[3], 1000);
        for (const s of more)
        {
            const u = e.rnd();
            assert.ok(u >= 0 && u < 1);
            assert.equal(u * 4294967296, s);
        }
    });

    it('differs from the seeded engine only in its pluck variation', () => {
        const a = new Engine(SR), b = new Engine(SR, 7);
        assert.deepEqual(a.combAvg, b.combAvg);
        assert.deepEqual(a.bc, b.bc);
        assert.deepEqual(a.sc, b.sc);
        assert.deepEqual(a.sg, b.sg);
        a.noteOn(60, 1);
        b.noteOn(60, 1);
        assert.notDeepEqual(a.v[0].env, b.v[0].env);
    });
});

describe('measured data lookup', () => {
    const e = new Engine(SR, 7);
    const look = (note, w, k) => Array.from(e.partial(note, w, k, new Float64Array(6)));

    it('answers the documented values', () => {
        const cases = [
            // note, w, k, expected, tolerance
            [48, 0, 0, [-27.1, 7.77, -38.5, 15.94, 0.0, 1.00159], 1e-12],
            [48, 1, 0, [-17.0, 5.53, -34.1, 23.6, 0.09, 1.00523], 1e-12],
            [48, 1.2, 0, [-14.98, 5.1664, -33.22, 25.527, 0.108, 1.005958], 5e-4],
            [40, 1.2, 0, [-14.98, 5.1664, -33.22, 25.527, 0.108, 1.005958], 5e-4],
            [48, 0, 8, [-50.4, 0.78, -60.4, 0.78, 0.45, 1.00766], 1e-12],
            [71.994, 0, 0, [-37.7, 4.2, -47.7, 4.2, 0.26, 0.99873], 1e-12],
            [71.994, 0, 1, [-77.8, 2.09, -67.8, 2.09, 0.57, 1.0003], 1e-12],
            [96, 0, 6, [-78.5, 0.05, -78.2, 0.31, 0, 1.01382], 1e-12],
            [96, 1, 6, [-58.5, 0.05, -58.2, 0.31, 0, 1.03258], 1e-12],
            [96, 0.5, 6, [-68.5, 0.05, -68.2, 0.31, 0, 1.0232], 1e-12],
            [120, 0.5, 6, [-68.5, 0.05, -68.2, 0.31, 0, 1.0232], 1e-12],
        ];
        for (const [note, w, k, want, tol] of cases)
            closeAll(look(note, w, k), want, tol, `partial(${note}, ${w}, ${k})`);
        close(look(48, -0.3, 0)[0], -30.13, 1e-12, 'level 1 at w -0.3');
        close(look(48, -0.3, 0)[1], 8.6046, 1e-4, 'T60 1 at w -0.3');
    });

    it('keeps a partial that neither layer measured silent at every weight', () => {
        for (const w of [-0.3, 0, 0.5, 1, 1.2])
            closeAll(look(96, w, 99), [-140, 0.1, -140, 0.1, 0, 2.59104], 1e-12, `k 99 at w ${w}`);
    });

    it('picks the anchor pair and pitch weight', () => {
        // Field 4 (beat) holds the anchor's index, so the answer is the fractional anchor.
        const fx = tavloCore(makeTable((a, l, k) => (k === 0 ? [-20, 1, -30, 2, a, 1] : null)));
        const fe = new fx.Engine(SR);
        const beat = (note) => fe.partial(note, 0.5, 0, new Float64Array(6))[4];
        const x60 = (60 - 56.084) / (60.005 - 56.084);
        const cases = [[30, 0], [48, 0], [48.016, 0], [60, 2 + x60], [60.005, 3], [95.975, 12],
                       [96, 12], [127, 12], [(48.016 + 51.987) / 2, 0.5]];
        for (const [note, want] of cases)
            close(beat(note), want, 1e-12, `anchor at note ${note}`);
    });

    it('fills gaps from the other component, then from the other layer', () => {
        const rows = {
            0: [[-130, 1.5, -129.9, 2.5, 0, 1], [-12, 3, -22, 4, 0, 1]],      // -130 is unmeasured
            1: [[-129.9, 1.5, -131, 2.5, 0, 1], [-12, 3, -22, 4, 0, 1]],
            2: [[-130, 1.5, -130, 2.5, 0, 1], [-12, 3, -22, 4, 0, 1]],       // soft from loud: -20 dB
            3: [[-10, 3, -20, 4, 0, 1], [-140, 1.5, -140, 2.5, 0, 1]],       // loud from soft: +6 dB
            4: [[-150, 1.5, -150, 2.5, 0, 1], [-140, 1, -135, 2, 0, 1]],     // neither: silent
            5: [[-140, 1.5, -140, 2.5, 0, 1], [-140, 1, -50, 2, 0, 1]],      // loud has only component 2
        };
        const fx = tavloCore(makeTable((a, l, k) => (a === 0 && rows[k] ? rows[k][l] : null)));
        const fe = new fx.Engine(SR);
        const at = (w, k) => Array.from(fe.partial(48, w, k, new Float64Array(6))).slice(0, 4);
        const cases = [
            [0, 0, [-139.9, 2.5, -129.9, 2.5]],
            [0, 1, [-129.9, 1.5, -139.9, 1.5]],
            [0, 2, [-32, 3, -42, 4]],
            [1, 3, [-4, 3, -14, 4]],
            [0, 4, [-140, 0.1, -140, 0.1]],
            [1, 4, [-140, 0.1, -140, 0.1]],
            [0, 5, [-80, 2, -70, 2]],
        ];
        for (const [w, k, want] of cases)
            closeAll(at(w, k), want, 1e-12, `w ${w} k ${k}`);
    });
});

describe('engine state after construction', () => {
    const e = new Engine(SR, 7);

    it('computes the comb reference and the soundboard', () => {
        closeAll([e.combAvg[0], e.combAvg[1], e.combAvg[2], e.combAvg[9], e.combAvg[99]],
                 [0.934715, 0.548010, 0.559028, 0.619815, 20 / 41], 1e-6, 'combAvg');
        closeAll([e.bc[0], e.br2[0], e.bc[9], e.br2[9]],
                 [1.99878279, 0.99904213, 1.98296267, 0.99942517], 1e-8, 'soundboard');
    });

    it('builds the sympathetic bank: four partials below note 72, two from there', () => {
        const want = [];
        for (let n = 48, at = 0; n <= 97; n++, at += n <= 72 ? 4 : 2)
            want.push(at);
        assert.deepEqual(Array.from(e.symStart), want);
        assert.equal(e.symN, 146);
        assert.equal(e.sy1.length, 146);
        assert.deepEqual(Array.from(e.sOn), new Array(146).fill(1));
        assert.equal(e.symKey, '440|1|0.6');
        for (let i = 0; i < e.symN; i++)
            assert.ok(e.sg[i] > 0 && e.sr2[i] < 1, `resonator ${i}`);
    });

    it('gives partial 0 of each string full level and no higher partial more', () => {
        // The fixture's string 48 has a partial 1 louder than its partial 0.
        const louder = tavloCore(makeTable((a, l, k) => (a === 0 && l === 1 && k < 2
            ? [k === 0 ? -30 : -20, 2, -40, 3, 0.1, 1] : null)));
        for (const fe of [new Engine(SR), new louder.Engine(SR)])
            checkLevels(fe);
    });

    function checkLevels(fe)
    {
        // With the bank's input gain undone, the level is what remains.
        for (let n = 48; n <= 96; n++)
        {
            const first = fe.symStart[n - 48];
            for (let q = first; q < fe.symStart[n - 47]; q++)
            {
                const r = Math.sqrt(fe.sr2[q]);
                const w = Math.acos(fe.sc[q] / (2 * r));
                const level = fe.sg[q] / (0.075 * (1 - r) * Math.sqrt(1 - 2 * r * Math.cos(2 * w) + r * r));
                assert.ok(level <= 1 + 1e-9, `note ${n} resonator ${q}: level ${level}`);
                if (q === first)
                    close(level, 1, 1e-6, `note ${n} partial 0`);
            }
        }
    }
});

describe('note on', () => {
    it('ignores notes outside 48..96 without touching the generator', () => {
        for (const note of [47, 97, -1, NaN, 200])
        {
            const e = new Engine(SR, 7);
            e.noteOn(note, 1);
            assert.equal(e.seed, 7, `note ${note}`);
            assert.equal(e.lastNote, -1);
            assert.ok(e.v.every((v) => !v.active));
        }
    });

    it('draws three numbers per partial, dropped ones too', () => {
        const e = new Engine(16000, 7);     // partials from 7200 Hz up are dropped
        e.noteOn(96, 1);
        assert.equal(e.seed >>> 0, xorshiftStates(7, 300)[299]);
        const v = e.v[0];
        for (let o = 6; o < 200; o++)
            assert.equal(v.env[o], 0, `oscillator ${o}`);
        assert.ok(v.env[0] > 0);
        assert.equal(e.lastNote, 96);
    });

    it('varies the first pluck after construction by the documented draws', () => {
        const e = new Engine(SR, 7);
        e.noteOn(48, 1);
        const lv0 = e.partial(48, 1, 0, new Float64Array(6));
        const lv1 = e.partial(48, 1, 1, new Float64Array(6));
        // Partial 0: jitter -2.497797 dB, component 2 below by beat x 1.161559.
        close(e.oA[0], Math.pow(10, (lv0[0] - 2.497797) / 20), 1e-6 * e.oA[0], 'partial 0 level 1');
        close(e.oA[1], Math.pow(10, (lv0[2] - 2.497797) / 20), 1e-6 * e.oA[1], 'partial 0 level 2');
        close(e.oF[1] - e.oF[0], -lv0[4] * 1.161559, 1e-6, 'partial 0 beat');
        // Partial 1: jitter +1.073938 dB, component 2 above by beat x 0.995406.
        close(e.oA[2], Math.pow(10, (lv1[0] + 1.073938) / 20), 1e-6 * e.oA[2], 'partial 1 level 1');
        close(e.oF[3] - e.oF[2], lv1[4] * 0.995406, 1e-6, 'partial 1 beat');
        close(e.oF[0], 440 * Math.pow(2, -21 / 12) * lv0[5], 1e-9, 'partial 0 frequency');
    });

    it('sets pitch settling from the velocity curve and the note', () => {
        const cases = [
            // note, velocity, cents
            [48, 1, 9], [64, 1, 9], [69, 1, 4.5], [74, 1, 0], [90, 1, 0],
            [48, 0.5, 1.9433], [48, 0, 9 * Math.pow(0.0011258, 1.5)],
            [48, 0.01, 9 * Math.pow(0.0011258, 1.5)], [48, -3, 9 * Math.pow(0.0011258, 1.5)],
            [48, NaN, 9 * Math.pow(0.0011258, 1.5)], [48, 5, 9],
        ];
        for (const [note, vel, cents] of cases)
        {
            const e = new Engine(SR, 7);
            e.noteOn(note, vel);
            close(e.v[0].cents, cents, 1e-4 * Math.max(1, cents), `note ${note} velocity ${vel}`);
        }
    });

    it('pans low strings left and high strings right at constant power', () => {
        const cases = [
            // width, note, panL, panR
            [0.6, 48, 1.310773, 0.530918], [0.6, 72, 1, 1], [0.6, 96, 0.530918, 1.310773],
            [1, 48, 1.404411, 0.166223], [0, 48, 1, 1], [0, 96, 1, 1],
        ];
        for (const [width, note, l, r] of cases)
        {
            const e = new Engine(SR, 7);
            e.setParam('width', width);
            e.noteOn(note, 1);
            closeAll([e.v[0].panL, e.v[0].panR], [l, r], 1e-6, `width ${width} note ${note}`);
        }
    });

    it('scales the pluck noise with the pluck and the string', () => {
        const cases = [[96, 1], [72, 1], [60, 0.436516], [52, 0.251189], [48, 0.251189]];
        for (const [note, factor] of cases)
        {
            const e = new Engine(SR, 7);
            e.noteOn(note, 1);
            close(e.excLevel / e.v[0].peak, factor, 1e-6, `note ${note}`);
            assert.equal(e.excEnv, 1);
            assert.equal(e.nzEnv, 1);
        }
    });

    it('shapes the partials by the pluck position relative to the average pluck', () => {
        const envAt = (pos) => {
            const e = new Engine(SR, 7);
            e.setParam('pos', pos);
            e.noteOn(55, 1);
            return [e, Array.from(e.v[0].env)];
        };
        const [e, flat] = envAt(0);
        const [, moved] = envAt(0.25);          // full depth already, at 0.35 of the string
        let scale = null;
        for (let o = 0; o < 200; o++)
        {
            if (flat[o] === 0)
                continue;
            const kk = (o >> 1) + 1;
            const comb = (Math.abs(Math.sin(Math.PI * kk * 0.35)) + 0.05) / (e.combAvg[kk - 1] + 0.05);
            const s = moved[o] / flat[o] / comb;
            scale = scale ?? s;
            close(s, scale, 1e-9 * scale, `oscillator ${o}`);
        }
        assert.ok(scale !== null);
    });

    it('keeps the energy when the pluck position moves', () => {
        const energy = (pos) => {
            const e = new Engine(SR, 7);
            e.setParam('pos', pos);
            e.noteOn(55, 1);
            let sum = 0;
            for (const a of e.v[0].env)
                sum += a * a;
            return [sum, Array.from(e.v[0].env)];
        };
        const [e0, env0] = energy(0);
        for (const pos of [0.25, 0.5, 1])
        {
            const [e1, env1] = energy(pos);
            close(e1, e0, 1e-12 * e0, `pos ${pos}`);
            assert.notDeepEqual(env1, env0);
        }
    });

    it('fades the old voice of a re-plucked string and takes a free one', () => {
        const e = new Engine(SR, 7);
        e.noteOn(60, 1);
        e.noteOn(60, 1);
        const [old, fresh] = e.v;
        assert.equal(old.note, -2);
        assert.equal(old.gT, 0);
        close(old.gk, 0.0017346, 1e-7, 'fade coefficient');
        assert.ok(old.active);
        assert.equal(fresh.note, 60);
        assert.equal(fresh.active, true);
        assert.equal(fresh.held, true);
    });

    it('takes the quietest voice when all are ringing, the lowest index on a tie', () => {
        const e = new Engine(SR, 7);
        for (let i = 0; i < 32; i++)
            e.noteOn(48 + i, 1);
        assert.ok(e.v.every((v) => v.active));
        for (const v of e.v)
        {
            v.peak = 1;
            v.age = 0;
        }
        e.v[9].g = 0.5;
        e.v[20].g = 0.5;
        e.v[25].peak = 4;
        e.v[25].age = 2 * SR * Math.log(8);     // 4 x e^-ln8 = 0.5: a tie with 9 and 20
        e.noteOn(90, 1);
        assert.equal(e.v[9].note, 90);
        assert.equal(e.v[20].note, 68);
        assert.equal(e.v[25].note, 73);
    });
});

describe('block rendering', () => {
    it('leaves the buffers alone for 0 samples but still counts and rebuilds', () => {
        const e = new Engine(SR, 7);
        e.noteOn(60, 1);
        e.setParam('width', 1);
        const L = new Float64Array([5, 5]), R = new Float64Array([6, 6]);
        e.process(L, R, 0);
        assert.deepEqual(Array.from(L), [5, 5]);
        assert.deepEqual(Array.from(R), [6, 6]);
        assert.equal(e.nAct, 1);
        assert.ok(e.nOsc > 0);
        assert.equal(e.symKey, '440|1|1');
    });

    it('scales the output by 2 vol squared while every state advances', () => {
        const play = (vol) => {
            const e = new Engine(SR, 7);
            e.setParam('vol', vol);
            e.noteOn(50, 0.9);
            e.noteOn(77, 0.6);
            return [e, render(e, 2048, 512)];
        };
        const [a, ra] = play(1 / Math.SQRT2);
        const [b, rb] = play(0.35);
        const [z, rz] = play(0);
        assert.ok(peakOf(ra.L) > 1e-3);
        assert.equal(peakOf(rz.L) + peakOf(rz.R), 0);
        for (let i = 0; i < 2048; i++)
            close(rb.L[i], ra.L[i] * 2 * 0.35 * 0.35, 1e-12, `sample ${i}`);
        for (const other of [b, z])
        {
            assert.equal(other.seed, a.seed);
            assert.deepEqual(other.v[0].y1, a.v[0].y1);
            assert.deepEqual(other.bs1, a.bs1);
        }
    });

    it('gives the same samples in calls of any length', () => {
        // Without settling, knock and noise only the deaths of oscillators depend on the
        // call boundaries, and a dying oscillator is below 1e-6.
        const play = (block) => {
            const e = new Engine(SR, 7);
            for (const [id, value] of [['settle', 0], ['body', 0], ['pluck', 0], ['symp', 1]])
                e.setParam(id, value);
            e.noteOn(55, 1);
            e.noteOn(79, 0.5);
            return render(e, 8192, block);
        };
        const ref = play(4096);
        assert.ok(peakOf(ref.L) > 1e-2);
        for (const block of [32, 128, 1000])
        {
            const got = play(block);
            for (let i = 0; i < 8192; i++)
            {
                close(got.L[i], ref.L[i], 2e-5, `block ${block} left ${i}`);
                close(got.R[i], ref.R[i], 2e-5, `block ${block} right ${i}`);
            }
        }
    });

    it('lets the pitch settle and then leaves the coefficients alone', () => {
        const e = new Engine(SR, 7);
        e.noteOn(48, 1);
        const v = e.v[0];
        render(e, 512, 512);
        close(v.cents, 9 * Math.exp(-512 / (0.25 * SR)), 1e-12, 'cents after one call');
        const cf = Math.pow(2, v.cents / 1200);
        close(v.c[0], 2 * v.rr[0] * Math.cos(v.wB[0] * cf), 1e-15, 'retuned coefficient');
        while (v.cents > 0.02)
            render(e, 512, 512);
        const cents = v.cents, c = Array.from(v.c);
        render(e, 512, 512);
        assert.equal(v.cents, cents);
        assert.deepEqual(Array.from(v.c), c);
    });

    it('tracks each oscillator\'s amplitude per call', () => {
        const e = new Engine(SR, 7);
        e.noteOn(62, 0.8);
        const v = e.v[0], start = Array.from(v.env);
        render(e, 1024, 512);
        render(e, 300, 300);
        for (let o = 0; o < 200; o++)
            if (v.env[o] !== 0)
                close(v.env[o], start[o] * Math.pow(v.rr[o], 1324), 1e-9 * start[o], `oscillator ${o}`);
    });

    it('keeps knock, noise and a centred mix equal in both channels', () => {
        const e = new Engine(SR, 7);
        e.setParam('width', 0);
        e.setParam('symp', 1);
        e.noteOn(50, 1);
        e.noteOn(90, 0.7);
        const { L, R } = render(e, 2048, 512);
        // Centred pans are 1 only to rounding: sqrt 2 cos(pi/4) and sqrt 2 sin(pi/4).
        for (let i = 0; i < 2048; i++)
            close(L[i], R[i], 1e-13, `sample ${i}`);
        assert.ok(peakOf(L) > 0);
    });

    it('runs the knock and noise only while the exciter is awake', () => {
        const e = new Engine(SR, 7);
        e.noteOn(72, 1);
        const afterNote = e.seed;
        render(e, 512, 512);
        assert.equal(e.seed >>> 0, xorshiftStates(afterNote >>> 0, 512)[511]);
        render(e, 48000, 512);
        assert.ok(e.excEnv <= 1e-5 && e.nzEnv <= 1e-5);
        const asleep = e.seed;
        const { L } = render(e, 512, 512);
        assert.equal(e.seed, asleep);
        assert.ok(peakOf(L) > 0, 'the soundboard rings on');
    });

    it('retires voices whose oscillators have died', () => {
        const e = new Engine(SR, 7);
        e.setParam('decay', 0.25);
        e.noteOn(96, 1);
        let blocks = 0;
        while (e.v[0].active && blocks < 2000)
        {
            render(e, 512, 512);
            blocks++;
        }
        assert.equal(e.v[0].active, false);
        assert.ok(blocks > 1 && blocks < 2000);
        assert.equal(e.nOsc, 0);
        assert.equal(e.nAct, 1, 'the voice that died in the call is still counted');
        render(e, 512, 512);
        assert.equal(e.nAct, 0);
    });

    it('reports the display values', () => {
        const e = new Engine(SR, 7);
        e.noteOn(60, 1);
        e.noteOn(84, 0.5);
        e.noteOn(60, 1);                    // the faded voice is not shown
        render(e, 512, 512);
        const viz = e.getViz(new Float64Array(57).fill(9));
        assert.deepEqual(Array.from(viz.subarray(0, 8)), [3, e.nOsc, 60, 0, 0, 0, 0, 0]);
        const level = (v) => v.g * v.env.reduce((s, x) => s + x, 0);
        close(viz[8 + 12], level(e.v[2]), 1e-12, 'note 60');
        close(viz[8 + 36], level(e.v[1]), 1e-12, 'note 84');
        for (let k = 0; k < 49; k++)
            if (k !== 12 && k !== 36)
                assert.equal(viz[8 + k], 0, `string ${48 + k}`);
    });
});

describe('sympathetic bank', () => {
    it('drives every string but the sounding one', () => {
        const e = new Engine(SR, 7);
        e.setParam('symp', 2);
        e.noteOn(60, 1);
        render(e, 4096, 512);
        const own = [e.symStart[12], e.symStart[13]];
        for (let q = 0; q < e.symN; q++)
        {
            const ringing = Math.abs(e.sy1[q]) + Math.abs(e.sy2[q]) > 0;
            assert.equal(ringing, q < own[0] || q >= own[1], `resonator ${q}`);
            assert.equal(e.sOn[q], q < own[0] || q >= own[1] ? 1 : 0);
        }
    });

    it('freezes while "symp" is 0 and goes on from there', () => {
        const e = new Engine(SR, 7);
        render(e, 512, 512);
        e.noteOn(60, 1);
        render(e, 512, 512);
        assert.ok(e.sy1.every((x) => x === 0), 'off by default');
        e.setParam('symp', 1);
        render(e, 1024, 512);
        const held = Array.from(e.sy1);
        e.setParam('symp', 0);
        render(e, 1024, 512);
        assert.deepEqual(Array.from(e.sy1), held);
        e.setParam('symp', 1);
        render(e, 512, 512);
        assert.notDeepEqual(Array.from(e.sy1), held);
    });

    it('rebuilds when tuning, ring time or width change, and starts from rest', () => {
        for (const [id, value] of [['tuneA', 442], ['decay', 1.5], ['width', 0.2]])
        {
            const e = new Engine(SR, 7);
            e.setParam('symp', 1);
            e.noteOn(60, 1);
            render(e, 1024, 512);
            const sc = Array.from(e.sc), sL = Array.from(e.sL);
            e.setParam(id, value);
            e.process(new Float64Array(1), new Float64Array(1), 0);
            assert.ok(e.sy1.every((x) => x === 0) && e.sy2.every((x) => x === 0), id);
            assert.notDeepEqual([Array.from(e.sc), Array.from(e.sL)], [sc, sL], id);
            assert.equal(e.symKey, [e.p.tuneA, e.p.decay, e.p.width].join('|'));
        }
    });

    it('is cleared for the string that is plucked', () => {
        const e = new Engine(SR, 7);
        e.setParam('symp', 1);
        e.noteOn(67, 1);
        render(e, 2048, 512);
        const q0 = e.symStart[60 - 48], q1 = e.symStart[61 - 48];
        assert.ok(e.sy1[q0] !== 0);
        e.noteOn(60, 0.5);
        for (let q = q0; q < q1; q++)
            assert.equal(e.sy1[q] + e.sy2[q], 0);
        assert.ok(e.sy1[q1] !== 0, 'other strings ring on');
    });
});

describe('release, pedal and panic', () => {
    const dampK = 1 - Math.exp(-1 / (0.06 * SR));

    it('damps released strings as the switch and the pedal say', () => {
        const cases = [
            // name, damp, steps after noteOn(60), expected gT of the voice, held
            ['damp off rings on', 0, ['off'], 1, false],
            ['damp off, pedal release damps nothing', 0, ['down', 'off', 'up'], 1, false],
            ['damp on, pedal up damps at once', 1, ['off'], 0, false],
            ['damp on, pedal down rings on', 1, ['down', 'off'], 1, false],
            ['damp on, pedal up later damps', 1, ['down', 'off', 'up'], 0, false],
            ['held at pedal up is left alone', 1, ['down', 'up'], 1, true],
            ['then its release damps it', 1, ['down', 'up', 'off'], 0, false],
            ['another note off changes nothing', 1, ['off61'], 1, true],
            ['pressing the pedal changes nothing', 1, ['down'], 1, true],
            ['pressing it again changes nothing', 1, ['down', 'off', 'down'], 1, false],
        ];
        for (const [name, damp, steps, gT, held] of cases)
        {
            const e = new Engine(SR, 7);
            e.setParam('damp', damp);
            e.noteOn(60, 1);
            for (const step of steps)
            {
                if (step === 'off') e.noteOff(60);
                if (step === 'off61') e.noteOff(61);
                if (step === 'down') e.sustain(true);
                if (step === 'up') e.sustain(false);
            }
            const v = e.v[0];
            assert.equal(v.gT, gT, name);
            assert.equal(v.gk, gT === 0 ? dampK : 0, name);
            assert.equal(v.held, held, name);
        }
    });

    it('renders a damped string with its falling gain', () => {
        const play = (damp) => {
            const e = new Engine(SR, 7);
            for (const [id, value] of [['damp', damp], ['body', 0], ['pluck', 0]])
                e.setParam(id, value);
            e.noteOn(60, 1);
            e.noteOff(60);
            return [e, render(e, 512, 512).L];
        };
        const [e, damped] = play(1);
        const [, ringing] = play(0);
        for (const i of [0, 100, 511])
            close(damped[i], ringing[i] * Math.pow(1 - dampK, i + 1), 1e-12, `sample ${i}`);
        close(e.v[0].g, Math.pow(1 - dampK, 512), 1e-12, 'gain after the call');
    });

    it('leaves a re-pluck fade as it is', () => {
        const e = new Engine(SR, 7);
        e.setParam('damp', 1);
        e.noteOn(60, 1);
        e.sustain(true);
        e.noteOn(60, 1);
        const fadeK = e.v[0].gk;
        e.noteOff(60);
        e.noteOff(-2);
        e.sustain(false);
        assert.equal(e.v[0].gk, fadeK);
        assert.equal(e.v[1].gk, dampK, 'the new pluck is damped');
    });

    it('ends a damped string in the call in which its gain falls below 1e-3', () => {
        const e = new Engine(SR, 7);
        e.setParam('damp', 1);
        e.noteOn(52, 1);
        e.noteOff(52);
        let samples = 0;
        const L = new Float64Array(512), R = new Float64Array(512);
        while (e.v[0].active)
        {
            e.process(L, R, 512);
            samples += 512;
        }
        close(samples / SR, 0.06 * Math.log(1000), 512 / SR, 'fade time');
        assert.ok(e.v[0].g < 1e-3);
    });

    it('silences everything at once and keeps the pedal', () => {
        const e = new Engine(SR, 7);
        e.setParam('symp', 1);
        e.noteOn(48, 1);
        e.noteOn(72, 1);
        e.sustain(true);
        render(e, 1024, 512);
        e.panic();
        const { L, R } = render(e, 4096, 512);
        assert.equal(peakOf(L) + peakOf(R), 0);
        assert.equal(e.pedal, true);
        assert.equal(e.nAct, 0);
        e.noteOn(60, 1);
        assert.ok(peakOf(render(e, 512, 512).L) > 0);
    });
});

describe('measured data file', { skip: hasRealTable ? false : 'web/js/table.js is not generated yet' }, () => {
    const src = hasRealTable ? fs.readFileSync(TABLE_PATH, 'utf8') : '';

    it('has the data shape and the documented rows', () => {
        assert.deepEqual(Object.keys(TABLE), ['notes', 'tab', 'Bc']);
        assert.deepEqual(TABLE.notes, ANCHOR_NOTES);
        assert.deepEqual(TABLE.Bc, [0.028647551809196623, -10.216958972785223]);
        assert.equal(TABLE.tab.length, 13);
        let rows = 0, unmeasured = 0;
        for (const anchor of TABLE.tab)
        {
            assert.equal(anchor.length, 2);
            for (const layer of anchor)
            {
                assert.equal(layer.length, 100);
                for (const row of layer)
                {
                    assert.equal(row.length, 6);
                    assert.ok(row.every(Number.isFinite));
                    rows++;
                    if (row[0] <= -130 && row[2] <= -130)
                        unmeasured++;
                }
            }
        }
        assert.equal(rows, 2600);
        assert.equal(unmeasured, 1707);
        for (const [a, l, k, row] of TELLING_ROWS)
            assert.deepEqual(TABLE.tab[a][l][k].slice(0, 6), row, `anchor ${a} layer ${l} partial ${k}`);
        assert.match(src, /Tavlo - measured string data\./);
        assert.match(src, /^var TAVLO_TABLE = \{.*\};$/m);
        assert.match(src.trimEnd().split('\n').pop(),
                     /^if \(typeof module !== 'undefined'\) module\.exports = TAVLO_TABLE;$/);
    });

    it('holds exactly the numbers of the engine\'s table',
       { skip: fs.existsSync(PARTIAL_TABLE_CPP) ? false : 'engine/PartialTable.cpp does not exist yet' }, () => {
        const cpp = fs.readFileSync(PARTIAL_TABLE_CPP, 'utf8')
            .replace(/\/\*[\s\S]*?\*\//g, ' ')
            .replace(/\/\/.*$/gm, ' ');
        const notes = numbersOf(cpp, 'kAnchorNotes');
        const tab = numbersOf(cpp, 'kPartialTable');
        assert.equal(notes.length, 13);
        assert.equal(tab.length, 15600);
        const flat = TABLE.tab.flat(3);
        for (let i = 0; i < 13; i++)
            assert.ok(Object.is(TABLE.notes[i], notes[i]), `note ${i}: ${TABLE.notes[i]} vs ${notes[i]}`);
        for (let i = 0; i < 15600; i++)
            if (!Object.is(flat[i], tab[i]))
                assert.fail(`value ${i} (anchor ${Math.floor(i / 1200)}, layer ${Math.floor(i / 600) % 2}, ` +
                            `partial ${Math.floor(i / 6) % 100}, field ${i % 6}): ${flat[i]} vs ${tab[i]}`);
    });
});

// The numeric literals of a C++ array's initialiser, read as doubles.
function numbersOf(cpp, name)
{
    const m = new RegExp(`\\b${name}\\s*(?:\\[[^\\]]*\\]\\s*)*=\\s*\\{`).exec(cpp);
    assert.ok(m, `no definition of ${name}`);
    let depth = 0, end = m.index + m[0].length - 1;
    for (; end < cpp.length; end++)
    {
        if (cpp[end] === '{') depth++;
        if (cpp[end] === '}' && --depth === 0) break;
    }
    const body = cpp.slice(m.index + m[0].length, end);
    const literals = body.match(/[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?/g) || [];
    return literals.map(Number);
}
