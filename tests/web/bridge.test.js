// Unit tests of web/bridge.js, run in a fresh VM context per bridge with a
// stand-in for the editor's native-integration object.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const BRIDGE_PATH = path.join(__dirname, "..", "..", "web", "bridge.js");
const BRIDGE_SOURCE = fs.readFileSync(BRIDGE_PATH, "utf8");
const N = 2048;
const BINS = N / 2;

// Loads one bridge. With a back end, emitted messages are recorded as JSON
// round trips (what the editor would receive) and fire(m) delivers m as if
// the editor had sent it on "fromPlugin".
function loadBridge({ juce = "backend" } = {}) {
    const emitted = [];
    const listeners = [];
    const context = {};
    context.window = context;

    if (juce === "backend") {
        context.__JUCE__ = {
            backend: {
                emitEvent(id, o) { emitted.push({ id, msg: JSON.parse(JSON.stringify(o)) }); },
                addEventListener(id, f) { listeners.push({ id, f }); },
            },
        };
    } else if (juce === "empty") {
        context.__JUCE__ = {};
    }

    vm.createContext(context);
    vm.runInContext(BRIDGE_SOURCE, context, { filename: "bridge.js" });

    const fire = (m) => {
        for (const l of listeners)
            if (l.id === "fromPlugin")
                l.f(m);
    };
    const globals = Object.keys(context).filter((k) => !["window", "__JUCE__"].includes(k));
    return { audio: context.TavloAudio, emitted, listeners, fire, globals };
}

const isFloat32 = (x) => Object.prototype.toString.call(x) === "[object Float32Array]";
const silence = () => new Array(N).fill(0);
const tick = (extra = {}) => ({ t: "tick", level: 0.25, rate: 44100, viz: [1, 2, 3], wave: silence(), ...extra });

function sineOnBin(k, amplitude = 1) {
    return Array.from({ length: N }, (_, n) => amplitude * Math.sin(2 * Math.PI * k * n / N));
}

test("loads as one global whose getters hold their initial values before any tick", () => {
    const { audio, listeners, globals } = loadBridge();
    assert.deepEqual(globals, ["TavloAudio"]);
    assert.equal(audio.native, true);
    assert.equal(audio.started(), true);
    assert.equal(audio.rate(), 48000);
    assert.equal(audio.level(), 0);
    assert.equal(audio.wave(), null);
    assert.equal(audio.spectrum(), null);
    assert.deepEqual(listeners.map((l) => l.id), ["fromPlugin"]);
});

test("send turns the page's parameter message into set and passes the rest on unchanged", () => {
    const cases = [
        { in: { t: "p", k: "decay", v: 1.5 }, out: { t: "set", k: "decay", v: 1.5 } },
        { in: { t: "p", k: "tuneA", v: 9999 }, out: { t: "set", k: "tuneA", v: 9999 } },   // no clamping here
        { in: { t: "panic" }, out: { t: "panic" } },
        { in: { t: "on", n: 60, v: 0.8 }, out: { t: "on", n: 60, v: 0.8 } },
        { in: { t: "off", n: 60 }, out: { t: "off", n: 60 } },
        { in: { t: "sus", v: true }, out: { t: "sus", v: true } },
    ];
    for (const c of cases) {
        const { audio, emitted } = loadBridge();
        audio.send(c.in);
        assert.deepEqual(emitted, [{ id: "toPlugin", msg: c.out }], JSON.stringify(c.in));
    }
});

test("setRoom always sends wet then size; setVolume sends vol", () => {
    const { audio, emitted } = loadBridge();
    audio.setRoom(0.3, 0.4);
    audio.setRoom(0.3, 0.5);   // only size changed: both still go
    audio.setVolume(-6);
    assert.deepEqual(emitted.map((e) => e.msg), [
        { t: "set", k: "wet", v: 0.3 },
        { t: "set", k: "size", v: 0.4 },
        { t: "set", k: "wet", v: 0.3 },
        { t: "set", k: "size", v: 0.5 },
        { t: "set", k: "vol", v: -6 },
    ]);
    assert.ok(emitted.every((e) => e.id === "toPlugin"));
});

test("start and copyText emit their messages and resolve without a value, each time", async () => {
    const { audio, emitted } = loadBridge();
    assert.equal(await audio.start(), undefined);
    assert.equal(await audio.start(), undefined);
    assert.equal(await audio.copyText("line 1\nline 2"), undefined);
    assert.deepEqual(emitted.map((e) => e.msg), [
        { t: "ready" },
        { t: "ready" },
        { t: "copy", text: "line 1\nline 2" },
    ]);
});

test("without a native back end nothing is sent, nothing listens, and the promises still resolve", async () => {
    for (const juce of ["none", "empty"]) {
        const { audio } = loadBridge({ juce });
        audio.send({ t: "p", k: "decay", v: 1 });
        audio.setRoom(0.1, 0.2);
        audio.setVolume(0);
        assert.equal(await audio.start(), undefined, juce);
        assert.equal(await audio.copyText("x"), undefined, juce);
        assert.equal(audio.rate(), 48000, juce);
        assert.equal(audio.level(), 0, juce);
        assert.equal(audio.wave(), null, juce);
        assert.equal(audio.spectrum(), null, juce);
    }
});

test("a state before onState is dropped; later ones go to the last registered callback", () => {
    const { audio, fire } = loadBridge();
    const seen = [];
    fire({ t: "state", p: { bright: 0.1 } });
    audio.onState((p) => seen.push(["first", p]));
    assert.deepEqual(seen, [], "the early state is not replayed on registration");

    fire({ t: "state", p: { bright: 0.2 } });
    audio.onState((p) => seen.push(["second", p]));
    fire({ t: "state", p: { bright: 0.3 } });
    assert.deepEqual(seen.map(([who, p]) => [who, p.bright]), [["first", 0.2], ["second", 0.3]]);
});

test("a tick stores level, rate and a fresh copy of the wave, and hands a copy of viz to onViz", () => {
    const { audio, fire } = loadBridge();
    const vizSeen = [];
    fire(tick({ viz: [9] }));   // no viz callback yet: nothing to call
    audio.onViz((v) => vizSeen.push(v));

    const wave = silence();
    wave[0] = 0.5;
    wave[N - 1] = -0.25;
    const viz = [0.5, 1.5, 2.5];
    fire(tick({ level: 0.7, rate: 96000, wave, viz }));
    wave[0] = 99;
    viz[0] = 99;

    assert.equal(audio.level(), 0.7);
    assert.equal(audio.rate(), 96000);
    const w = audio.wave();
    assert.ok(isFloat32(w));
    assert.equal(w.length, N);
    assert.equal(w[0], 0.5);
    assert.equal(w[N - 1], -0.25);
    assert.equal(vizSeen.length, 1);
    assert.ok(isFloat32(vizSeen[0]));
    assert.deepEqual(Array.from(vizSeen[0]), [0.5, 1.5, 2.5]);

    fire(tick());
    assert.notEqual(audio.wave(), w, "each tick brings a new wave array");
    assert.equal(vizSeen.length, 2);
    assert.notEqual(vizSeen[1], vizSeen[0], "each tick brings a new viz array");
});

test("a tick without wave or viz leaves wave and spectrum alone and calls no viz callback", () => {
    const { audio, fire } = loadBridge();
    let vizCalls = 0;
    audio.onViz(() => vizCalls++);
    fire(tick());
    vizCalls = 0;
    const wave = audio.wave();
    const spec = audio.spectrum();
    const before = Array.from(spec);

    fire({ t: "tick", level: 0.9, rate: 22050 });
    assert.equal(audio.level(), 0.9);
    assert.equal(audio.rate(), 22050);
    assert.equal(audio.wave(), wave);
    assert.equal(audio.spectrum(), spec);
    assert.deepEqual(Array.from(spec), before);
    assert.equal(vizCalls, 0);
});

test("messages of other types change nothing", () => {
    const { audio, fire } = loadBridge();
    let calls = 0;
    audio.onState(() => calls++);
    audio.onViz(() => calls++);
    for (const m of [{ t: "ticks", level: 1, rate: 1, wave: silence(), viz: [1] }, { t: "", level: 1 }, { level: 1 }])
        fire(m);
    assert.equal(calls, 0);
    assert.equal(audio.level(), 0);
    assert.equal(audio.rate(), 48000);
    assert.equal(audio.wave(), null);
    assert.equal(audio.spectrum(), null);
});

test("silent ticks smooth every bin from -120 toward -140 dB in one array object", () => {
    const { audio, fire } = loadBridge();
    const expected = [-128, -132.8, -135.68, -137.408];
    let spec = null;
    for (const dB of expected) {
        fire(tick());
        if (!spec)
            spec = audio.spectrum();
        assert.equal(audio.spectrum(), spec, "the spectrum is updated in place");
        assert.ok(isFloat32(spec));
        assert.equal(spec.length, BINS);
        for (let i = 0; i < BINS; i++)
            assert.ok(Math.abs(spec[i] - dB) < 1e-4, `bin ${i}: ${spec[i]} != ${dB}`);
    }
});

test("a unit sine centred on a bin settles at -6.02 dB there and leaks little elsewhere", () => {
    for (const k of [5, 100, 511, 1000]) {
        const { audio, fire } = loadBridge();
        const wave = sineOnBin(k);
        for (let i = 0; i < 60; i++)
            fire(tick({ wave }));
        const spec = audio.spectrum();
        assert.ok(Math.abs(spec[k] - -6.02) < 0.01, `bin ${k}: ${spec[k]}`);
        // Hann side lobes fall off fast: a few bins away the level is far down.
        for (const d of [-4, 4])
            assert.ok(spec[k + d] < -60, `bin ${k + d}: ${spec[k + d]}`);
    }
});

test("the first spectrum matches a direct DFT of the windowed wave", () => {
    const { audio, fire } = loadBridge();
    let seed = 12345;
    const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 2 - 1;
    const wave = Array.from({ length: N }, () => 0.5 * random());
    fire(tick({ wave }));
    const spec = audio.spectrum();

    const x = Float32Array.from(wave);
    const win = (i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / (N - 1));
    for (const k of [0, 1, 2, 3, 17, 256, 511, 512, 777, 1023]) {
        let sr = 0;
        let si = 0;
        for (let n = 0; n < N; n++) {
            const v = x[n] * win(n);
            sr += v * Math.cos(2 * Math.PI * k * n / N);
            si -= v * Math.sin(2 * Math.PI * k * n / N);
        }
        const dB = 10 * Math.log10((sr * sr + si * si) * 4 / (N * N) + 1e-14);
        const expected = 0.6 * -120 + 0.4 * dB;
        assert.ok(Math.abs(spec[k] - expected) < 2e-3, `bin ${k}: ${spec[k]} != ${expected}`);
    }
});

test("a wave of another length keeps the spectrum finite", () => {
    for (const length of [100, 4096]) {
        const { audio, fire } = loadBridge();
        fire(tick({ wave: sineOnBin(64).concat(sineOnBin(64)).slice(0, length) }));
        const spec = audio.spectrum();
        assert.equal(spec.length, BINS);
        assert.ok(spec.every(Number.isFinite), `length ${length}`);
    }
});
