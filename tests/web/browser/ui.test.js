// Behaviour of the page's interface script in Debian's Chromium: what the page
// sends to the editor, how host state moves the controls, playing from the
// page, the drawings and the help panel's tools. The editor is a stand-in
// (harness.js) that records every emitted event.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const { STUB_TABLE, STUB_CORE, skip, startServer, launch, installJuceStandIn } = require("./harness.js");

const STORE = "tavlo-settings-v1";
const IDS = ["bright", "velCurve", "decay", "beat", "settle", "symp", "width", "damp", "body", "pluck",
    "vary", "pos", "tuneA", "vol", "wet", "size"];
const DEFAULTS = {
    bright: 0.5, velCurve: 0.22, decay: 1, beat: 1, settle: 1, symp: 0, width: 0.6, damp: 0, body: 1,
    pluck: 0.3, vary: 1, pos: 0, tuneA: 440, vol: 0.7, wet: 0.3, size: 0.4,
};
const START_MESSAGES = [
    { t: "set", k: "beat", v: 1 },
    { t: "set", k: "settle", v: 1 },
    { t: "set", k: "vary", v: 1 },
    { t: "ready" },
];

let server;
let browser;

// Records every stroke on the page's canvases (with the style it used) and
// every clear, per canvas id; installed before the page's scripts run.
function installCanvasRecorder() {
    window.__strokes = { tavloPic: [], spec: [], scope: [] };
    window.__clears = { tavloPic: 0, spec: 0, scope: 0 };
    const proto = CanvasRenderingContext2D.prototype;
    const stroke = proto.stroke;
    const clearRect = proto.clearRect;
    proto.stroke = function (...args) {
        const list = window.__strokes[this.canvas.id];
        if (list)
            list.push({ style: this.strokeStyle, width: this.lineWidth, blur: this.shadowBlur });
        return stroke.apply(this, args);
    };
    proto.clearRect = function (...args) {
        if (this.canvas.id in window.__clears)
            window.__clears[this.canvas.id]++;
        return clearRect.apply(this, args);
    };
}

// Counts the animation frames that the page's own drawing loop asks for.
function installLoopCounter() {
    window.__loopFrames = 0;
    const request = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (f) => {
        if (f.name === "frame")
            window.__loopFrames++;
        return request(f);
    };
}

test.before(async (t) => {
    if (skip)
        return;
    server = await startServer({ stubs: { "/js/table.js": STUB_TABLE, "/js/core.js": STUB_CORE } });
    browser = await launch({ width: 1280, height: 720 });
    await browser.context.addInitScript(installJuceStandIn);
    await browser.context.addInitScript(installCanvasRecorder);
    await browser.context.addInitScript(installLoopCounter);
    // Stand-ins are only for a tree where those files are not written yet.
    const probe = await browser.context.newPage();
    await probe.goto(server.baseUrl, { waitUntil: "load" });
    await probe.close();
    if (server.stubbed.length)
        t.diagnostic("stand-ins served for " + server.stubbed.join(", "));
});

test.after(async () => {
    if (browser)
        await browser.close();
    if (server)
        await server.close();
});

// Opens the page with the given query (inDaw=true|false|none). storage, when
// given, is the stored settings item to have in place before the scripts run
// (null removes it). routes maps a URL glob to the script served in its place.
async function openPage(query = "?inDaw=true", { storage, routes = {} } = {}) {
    const page = await browser.context.newPage();
    const errors = [];
    const dialogs = [];
    page.on("pageerror", (e) => errors.push(e.message));
    page.on("dialog", (d) => {
        dialogs.push({ type: d.type(), message: d.message(), value: d.defaultValue() });
        d.dismiss().catch(() => {});
    });
    for (const [glob, body] of Object.entries(routes))
        await page.route(glob, (r) => r.fulfill({ status: 200, contentType: "text/javascript", body }));
    if (storage !== undefined) {
        await page.addInitScript(([key, item]) => {
            if (item === null)
                localStorage.removeItem(key);
            else
                localStorage.setItem(key, item);
        }, [STORE, storage]);
    }
    await page.goto(server.baseUrl + query, { waitUntil: "load" });
    await frames(page, 2);
    return { page, errors, dialogs };
}

async function closePage({ page, errors }) {
    await page.close();
    assert.deepEqual(errors, [], "script errors in the page");
}

function frames(page, n = 2) {
    return page.evaluate((count) => new Promise((resolve) => {
        const step = () => (--count <= 0 ? resolve() : requestAnimationFrame(step));
        requestAnimationFrame(step);
    }), n);
}

// The messages emitted since the last call, checked to all go on "toPlugin".
async function take(page) {
    const got = await page.evaluate(() => window.__emitted.splice(0));
    for (const e of got)
        assert.equal(e.id, "toPlugin", JSON.stringify(e));
    return got.map((e) => e.msg);
}

function fromPlugin(page, msg) {
    return page.evaluate((m) => window.__fromPlugin(m), msg);
}

function stored(page) {
    return page.evaluate((key) => localStorage.getItem(key), STORE);
}

// Value text, numeric value and lit switch buttons as the page shows them.
function shown(page) {
    return page.evaluate(() => {
        const out = { text: {}, value: {}, lit: {} };
        for (const row of document.querySelectorAll("label.row")) {
            const label = row.querySelector("span").textContent;
            out.text[label] = row.querySelector("b").textContent;
            out.value[label] = Number(row.querySelector("input").value);
        }
        for (const id of ["damps", "symps"])
            out.lit[id] = [...document.getElementById(id).children].filter((b) => b.classList.contains("on")).map((b) => b.textContent);
        out.wheelTop = document.getElementById("wMod").firstElementChild.style.top;
        return out;
    });
}

function setSlider(page, label, value) {
    return page.evaluate(([l, v]) => {
        const row = [...document.querySelectorAll("label.row")].find((r) => r.querySelector("span").textContent === l);
        const input = row.querySelector("input");
        input.value = String(v);
        input.dispatchEvent(new Event("input", { bubbles: true }));
    }, [label, value]);
}

function sliderInput(page, label) {
    return page.locator("label.row", { has: page.locator("span", { hasText: new RegExp("^" + label + "$") }) }).locator("input");
}

// Geometry of the strings row and of one string, in page coordinates.
function keyBox(page, n) {
    return page.evaluate((note) => {
        const keys = document.getElementById("keys").getBoundingClientRect();
        const el = document.querySelector(`#keys [data-n="${note}"]`).getBoundingClientRect();
        return { top: keys.top, height: keys.height, left: el.left, width: el.width, keyHeight: el.height };
    }, n);
}

// A point on string n at the given fraction of the row's height.
async function onString(page, n, fraction) {
    const b = await keyBox(page, n);
    return { x: b.left + b.width / 2, y: b.top + fraction * b.height };
}

function closeTo(actual, expected, tolerance, what) {
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
}

// Messages with their velocities rounded, for comparing pointer gestures.
function rounded(msgs, places = 2) {
    return msgs.map((m) => (m.v === undefined || typeof m.v !== "number" ? m : { ...m, v: Number(m.v.toFixed(places)) }));
}

function rgba(style) {
    if (style.startsWith("#"))
        return [1, 3, 5].map((i) => parseInt(style.slice(i, i + 2), 16)).concat(1);
    return style.replace(/^rgba?\(|\)$/g, "").split(",").map(Number).concat(1).slice(0, 4);
}

function vizVector({ strings = 0, partials = 0, load = 0, levels = {} } = {}) {
    const v = new Array(57).fill(0);
    v[0] = strings;
    v[1] = partials;
    v[3] = load;
    for (const [note, lv] of Object.entries(levels))
        v[8 + Number(note) - 48] = lv;
    return v;
}

function sine(bin, amplitude) {
    return Array.from({ length: 2048 }, (_, j) => amplitude * Math.sin(2 * Math.PI * bin * j / 2048));
}

function tick(page, { rate = 48000, viz = vizVector(), wave = new Array(2048).fill(0) } = {}) {
    return fromPlugin(page, { t: "tick", level: 0, rate, viz, wave });
}

test("at every load inside a deliverable the page sends set beat, settle, vary 1 and ready, and nothing else", { skip }, async () => {
    const junk = JSON.stringify({ decay: 2, beat: 0.5, vol: 0.1, tuneA: 415, damp: 1 });
    const cases = [
        { name: "plug-in", query: "?inDaw=true", letters: false },
        { name: "standalone", query: "?inDaw=false", letters: true },
    ];
    for (const c of cases) {
        const p = await openPage(c.query, { storage: junk });
        try {
            assert.deepEqual(await take(p.page), START_MESSAGES, c.name);

            const page = await p.page.evaluate(() => {
                const $ = (id) => document.getElementById(id);
                const keys = [...$("keys").children];
                const kc = (n) => keys.find((k) => k.dataset.n === String(n)).querySelector("b.kc").textContent;
                return {
                    splash: $("splash").hidden,
                    help: $("help").hidden,
                    ver: $("ver").textContent,
                    midi: $("midi").textContent,
                    dot: $("midiDot").classList.contains("on"),
                    cards: Object.fromEntries(["gPluck", "gString", "gNoise", "gOut"].map((id) => [id,
                        [...$(id).children].map((row) => {
                            const input = row.querySelector("input");
                            return [row.tagName, row.className, row.querySelector("span").textContent, input.type,
                                Number(input.min), Number(input.max), Number(input.step), row.title !== ""];
                        })])),
                    switches: ["damps", "symps"].map((id) => [...$(id).children].map((b) => b.textContent + "=" + b.dataset.v)),
                    strings: keys.length,
                    naturals: keys.filter((k) => !k.classList.contains("black")).length,
                    classes: [48, 49, 53, 60].map((n) => keys.find((k) => k.dataset.n === String(n)).className),
                    names: keys.map((k) => k.querySelector("i")).filter(Boolean).map((i) => i.textContent),
                    letters: [59, 60, 61, 76, 77].map(kc),
                    geometry: (() => {
                        const row = $("keys").getBoundingClientRect();
                        const at = (n) => keys.find((k) => k.dataset.n === String(n)).getBoundingClientRect();
                        return {
                            natural: at(60).width / row.width * 29,
                            accidental: at(61).width / row.width * 29,
                            centred: (at(61).left + at(61).width / 2 - at(62).left) / row.width,
                            lowLeft: (at(48).left - row.left) / row.width,
                            highRight: (row.right - at(96).right) / row.width,
                        };
                    })(),
                };
            });
            assert.equal(page.splash, true, c.name + ": splash hidden at once");
            assert.equal(page.help, true);
            assert.equal(page.ver, "1.0");
            assert.equal(page.midi, "from the host");
            assert.equal(page.dot, true);
            const row = (label, min, max, step, tip) => ["LABEL", "row", label, "range", min, max, step, tip];
            assert.deepEqual(page.cards, {
                gPluck: [row("Position", 0, 1, 0.0025, true), row("Velocity curve", 0, 1, 0.0025, true), row("Brightness", 0, 1, 0.0025, false)],
                gString: [row("Ring time", 0.25, 2, 0.004375, false), row("Tuning A", 415, 466, 0.1275, true)],
                gNoise: [row("Fingers", 0, 1, 0.0025, true), row("Soundboard", 0, 2, 0.005, true)],
                gOut: [row("Stereo width", 0, 1, 0.0025, true), row("Room", 0, 1, 0.0025, false), row("Room size", 0, 1, 0.0025, false), row("Volume", 0, 1, 0.0025, false)],
            });
            assert.deepEqual(page.switches, [["Off=1", "On=0"], ["Off=0", "On=1"]]);
            assert.equal(page.strings, 49);
            assert.equal(page.naturals, 29);
            assert.deepEqual(page.classes, ["key cstr", "key black", "key fstr", "key cstr"]);
            assert.deepEqual(page.names, ["C3", "C4", "C5", "C6", "C7"]);
            // A natural is 1/29 of the row; an accidental 0.6 of that, centred on the border of its neighbours.
            for (const [what, got, want] of [["natural", page.geometry.natural, 1], ["accidental", page.geometry.accidental, 0.6],
                ["accidental centre", page.geometry.centred, 0], ["C3 at the left", page.geometry.lowLeft, 0], ["C7 at the right", page.geometry.highRight, 0]])
                closeTo(got, want, 0.002, what);
            assert.deepEqual(page.letters, c.letters ? ["", "A", "W", ";", ""] : ["", "", "", "", ""], c.name);

            // Stored settings are not read inside a deliverable: the defaults show until host state comes.
            const s = await shown(p.page);
            assert.deepEqual(s.text, {
                "Position": "0%", "Velocity curve": "22%", "Brightness": "50%", "Ring time": "1.00x", "Tuning A": "440.0 Hz",
                "Fingers": "30%", "Soundboard": "100%", "Stereo width": "60%", "Room": "30%", "Room size": "0.8 s", "Volume": "70%",
            });
            assert.deepEqual(s.lit, { damps: ["On"], symps: ["Off"] });
            assert.equal(s.wheelTop, "88%");
            assert.equal(await stored(p.page), junk, "nothing is stored at load");

            await frames(p.page, 3);
            assert.deepEqual(await take(p.page), [], "nothing more is sent while idle");
        } finally {
            await closePage(p);
        }
    }
});

test("the interface script adds no global of its own", { skip }, async () => {
    const names = () => Object.getOwnPropertyNames(window);
    const without = await openPage("?inDaw=true", { routes: { "**/js/ui.js": "// no interface\n" } });
    const withUi = await openPage("?inDaw=true");
    try {
        const before = new Set(await without.page.evaluate(names));
        const added = (await withUi.page.evaluate(names)).filter((n) => !before.has(n));
        assert.deepEqual(added, []);
    } finally {
        await closePage(without);
        await closePage(withUi);
    }
});

test("every control sends its parameter, shows its value text and stores the settings", { skip }, async () => {
    const p = await openPage("?inDaw=true", { storage: null });
    const { page } = p;
    try {
        await take(page);

        // A real click on the Ring time slider, three quarters along.
        const box = await sliderInput(page, "Ring time").boundingBox();
        await page.mouse.click(box.x + 0.75 * box.width, box.y + box.height / 2);
        const clicked = await take(page);
        const decay = (await shown(page)).value["Ring time"];
        assert.deepEqual(clicked, [{ t: "set", k: "decay", v: decay }]);
        closeTo(decay, 0.25 + 0.75 * 1.75, 0.15, "decay from the click");
        assert.equal((await shown(page)).text["Ring time"], decay.toFixed(2) + "x");

        const cases = [
            { label: "Volume", value: 0.5, sent: [{ t: "set", k: "vol", v: 0.5 }], text: "50%" },
            { label: "Room", value: 0.6, sent: [{ t: "set", k: "wet", v: 0.6 }, { t: "set", k: "size", v: 0.4 }], text: "60%" },
            { label: "Room size", value: 1, sent: [{ t: "set", k: "wet", v: 0.6 }, { t: "set", k: "size", v: 1 }], text: "3.0 s" },
            { label: "Room size", value: 0, sent: [{ t: "set", k: "wet", v: 0.6 }, { t: "set", k: "size", v: 0 }], text: "0.4 s" },
            { label: "Velocity curve", value: 0.9, sent: [{ t: "set", k: "velCurve", v: 0.9 }], text: "90%" },
            { label: "Soundboard", value: 2, sent: [{ t: "set", k: "body", v: 2 }], text: "200%" },
        ];
        for (const c of cases) {
            await setSlider(page, c.label, c.value);
            assert.deepEqual(await take(page), c.sent, c.label + " " + c.value);
            assert.equal((await shown(page)).text[c.label], c.text, c.label + " " + c.value);
        }

        // A double click resets to the default; the clicks before it may move the thumb first.
        await sliderInput(page, "Tuning A").dblclick({ position: { x: 5, y: 5 } });
        const reset = await take(page);
        assert.deepEqual(reset[reset.length - 1], { t: "set", k: "tuneA", v: 440 });
        assert.equal((await shown(page)).text["Tuning A"], "440.0 Hz");

        const switches = [
            { box: "damps", label: "Off", sent: { t: "set", k: "damp", v: 1 }, lit: { damps: ["Off"], symps: ["Off"] } },
            { box: "symps", label: "On", sent: { t: "set", k: "symp", v: 1 }, lit: { damps: ["Off"], symps: ["On"] } },
            { box: "damps", label: "On", sent: { t: "set", k: "damp", v: 0 }, lit: { damps: ["On"], symps: ["On"] } },
        ];
        for (const s of switches) {
            await page.locator(`#${s.box} button`, { hasText: s.label }).click();
            assert.deepEqual(await take(page), [s.sent], s.box + " " + s.label);
            assert.deepEqual((await shown(page)).lit, s.lit, s.box + " " + s.label);
        }

        const saved = JSON.parse(await stored(page));
        assert.deepEqual(Object.keys(saved), IDS, "one member per parameter, in parameter order");
        assert.deepEqual(saved, { ...DEFAULTS, decay, vol: 0.5, wet: 0.6, size: 0, velCurve: 0.9, body: 2, symp: 1 });
    } finally {
        await closePage(p);
    }
});

test("host state moves the controls, clamped, and is neither sent back nor stored", { skip }, async () => {
    const p = await openPage("?inDaw=true", { storage: null });
    const { page } = p;
    try {
        await take(page);
        await fromPlugin(page, {
            t: "state",
            p: { ...DEFAULTS, velCurve: 0.2237, decay: 3, tuneA: 500, damp: 0.5, symp: 0.5, pos: 0.75, size: 0, vol: -1, unknown: 0.5 },
        });
        let s = await shown(page);
        assert.deepEqual(
            [s.text["Velocity curve"], s.text["Ring time"], s.text["Tuning A"], s.text["Position"], s.text["Room size"], s.text["Volume"]],
            ["22%", "2.00x", "466.0 Hz", "75%", "0.4 s", "0%"]);
        assert.equal(s.value["Tuning A"], 466);
        assert.equal(s.value["Ring time"], 2);
        assert.deepEqual(s.lit, { damps: ["Off"], symps: ["On"] }, "damp 0.5 reads Off, symp 0.5 reads On");
        assert.equal(s.wheelTop, "22%");

        const switchCases = [
            { damp: 1, symp: 2, lit: { damps: ["Off"], symps: ["On"] } },
            { damp: 0, symp: 1, lit: { damps: ["On"], symps: ["On"] } },
            { damp: 0.49, symp: 0.49, lit: { damps: ["On"], symps: ["Off"] } },
        ];
        for (const c of switchCases) {
            await fromPlugin(page, { t: "state", p: { damp: c.damp, symp: c.symp } });
            assert.deepEqual((await shown(page)).lit, c.lit, JSON.stringify(c));
        }

        await frames(page, 2);
        assert.deepEqual(await take(page), [], "host values are not sent back");
        assert.equal(await stored(page), null, "host values are not stored");

        // The user's next move goes out again, and copied settings show the host's clamped values.
        await setSlider(page, "Tuning A", 440.5);
        assert.deepEqual(await take(page), [{ t: "set", k: "tuneA", v: 440.5 }]);
        const saved = JSON.parse(await stored(page));
        assert.equal(saved.decay, 2);
        assert.equal(saved.vol, 0);
        assert.ok(!("unknown" in saved));
    } finally {
        await closePage(p);
    }
});

test("a press on a string plucks it with the velocity of the press height and releases it on let go", { skip }, async () => {
    const p = await openPage("?inDaw=true");
    const { page } = p;
    try {
        await take(page);
        const natural = await keyBox(page, 60);
        const accidental = await keyBox(page, 61);
        // The flash lasts only 140 ms, so it is recorded as it happens rather than looked for afterwards.
        await page.evaluate(() => {
            window.__flashed = [];
            new MutationObserver((records) => {
                for (const r of records)
                    if (r.target.classList.contains("down"))
                        window.__flashed.push(Number(r.target.dataset.n));
            }).observe(document.getElementById("keys"), { subtree: true, attributes: true, attributeFilter: ["class"] });
        });
        const cases = [
            { n: 60, y: natural.top + 1, v: 0.08, what: "top edge of a natural" },
            { n: 60, y: natural.top + natural.height / 2, v: 0.5, what: "middle of a natural" },
            { n: 64, y: natural.top + natural.height - 0.5, v: 1, what: "bottom edge of a natural" },
            { n: 61, y: accidental.top + accidental.keyHeight - 0.5, v: 0.6, what: "lowest point of an accidental" },
            { n: 96, y: natural.top + 0.75 * natural.height, v: 0.75, what: "the top string" },
        ];
        for (const c of cases) {
            const b = await keyBox(page, c.n);
            await page.mouse.move(b.left + b.width / 2, c.y);
            await page.mouse.down();
            const on = await take(page);
            assert.equal(on.length, 1, c.what);
            assert.equal(on[0].t, "on");
            assert.equal(on[0].n, c.n, c.what);
            closeTo(on[0].v, c.v, 0.005, c.what);
            assert.deepEqual(await page.evaluate(() => window.__flashed.splice(0)), [c.n], c.what + ": the string flashes");
            await page.mouse.up();
            assert.deepEqual(await take(page), [{ t: "off", n: c.n }], c.what);
        }
        // The flash goes again by itself.
        await page.waitForFunction(() => !document.querySelector("#keys .down"), null, { timeout: 2000 });
    } finally {
        await closePage(p);
    }
});

test("dragging across the strings plucks the naturals in between, in order, and releases every pluck", { skip }, async () => {
    const p = await openPage("?inDaw=true");
    const { page } = p;
    try {
        await take(page);
        const at = (n, f = 0.8) => onString(page, n, f);
        const on = (n, v = 0.8) => ({ t: "on", n, v });
        const keys = await keyBox(page, 60);

        const c4 = await at(60);
        await page.mouse.move(c4.x, c4.y);
        await page.mouse.down();
        assert.deepEqual(rounded(await take(page)), [on(60)]);

        const steps = [
            { to: await at(64), sent: [on(62), on(64)], what: "C4 to E4 in one move skips the accidentals" },
            { to: await at(64), sent: [], what: "staying on the same string plucks nothing" },
            { to: await at(60), sent: [on(62), on(60)], what: "back from E4 to C4" },
            { to: await at(61, 0.3), sent: [on(61, 0.3)], what: "onto an accidental" },
            { to: await at(62), sent: [on(62)], what: "on to the next natural" },
            { to: { x: c4.x, y: keys.top - 40 }, sent: [], what: "leaving the row" },
            { to: await at(67), sent: [on(64), on(65), on(67)], what: "re-entering further up" },
        ];
        for (const s of steps) {
            await page.mouse.move(s.to.x, s.to.y, { steps: 1 });
            assert.deepEqual(rounded(await take(page)), s.sent, s.what);
        }

        await page.mouse.up();
        assert.deepEqual(await take(page), [60, 62, 64, 62, 60, 61, 62, 64, 65, 67].map((n) => ({ t: "off", n })),
            "every pluck of the gesture released, repeats kept");

        await page.mouse.move(c4.x, c4.y);
        assert.deepEqual(await take(page), [], "moves after the gesture play nothing");
    } finally {
        await closePage(p);
    }
});

test("ticks light the ringing strings and fill the help panel's figures; canvases redraw only on new data", { skip }, async () => {
    const p = await openPage("?inDaw=true");
    const { page } = p;
    const canvas = () => page.evaluate(() => ({ strokes: window.__strokes, clears: { ...window.__clears } }));
    const info = () => page.evaluate(() => [document.getElementById("counts").textContent, document.getElementById("load").textContent]);
    try {
        // Before any tick: the picture with 49 dark strings, the graphs blank.
        let c = await canvas();
        assert.equal(c.clears.spec, 0);
        assert.equal(c.clears.scope, 0);
        const firstPicture = c.strokes.tavloPic.slice(0, 52);
        assert.equal(c.strokes.tavloPic.length, 52, "49 strings, neck, column, base");
        for (const s of firstPicture.slice(0, 49)) {
            closeTo(rgba(s.style)[3], 0.22, 0.01, "dark string opacity");
            closeTo(s.width, 0.7, 1e-6, "dark string width");
            assert.equal(s.blur, 0);
        }
        const drawnBefore = c.clears.tavloPic;
        await frames(page, 4);
        assert.equal((await canvas()).clears.tavloPic, drawnBefore, "no data, no redraw");

        // One tick: string 60 at 0 dB, string 72 at -42.5 dB; a sine on bin 43 (about 1 kHz).
        const quiet = Math.pow(10, -42.5 / 20);
        await tick(page, { viz: vizVector({ strings: 3, partials: 412, load: 0.04, levels: { 60: 1, 72: quiet, 84: 1e-5 } }), wave: sine(43, 0.5) });
        await frames(page, 3);
        c = await canvas();
        assert.equal(c.clears.tavloPic, drawnBefore + 1, "one redraw per tick");
        assert.equal(c.clears.spec, 1);
        assert.equal(c.clears.scope, 1);

        const strings = c.strokes.tavloPic.slice(-52, -3);
        const byNote = (n) => strings[n - 48];
        assert.deepEqual(rgba(byNote(60).style), [233, 140, 110, 1], "C4 at full brightness");
        closeTo(byNote(60).width, 2.2, 1e-6, "full width");
        closeTo(byNote(60).blur, 8, 1e-6, "full glow");
        const half = rgba(byNote(72).style);
        assert.deepEqual(half.slice(0, 3), [233, 140, 110]);
        closeTo(half[3], 0.61, 0.01, "half-bright opacity");
        closeTo(byNote(72).width, 1.45, 1e-3, "half-bright width");
        closeTo(byNote(72).blur, 4, 1e-3, "half-bright glow");
        for (const n of [48, 53, 61, 84, 96]) {
            closeTo(rgba(byNote(n).style)[3], 0.22, 0.01, "dark string " + n);
            assert.equal(byNote(n).blur, 0, "no glow on " + n);
        }
        assert.deepEqual(rgba(byNote(53).style).slice(0, 3), [130, 160, 200], "F strings are blue");

        // The spectrum's peak stands at 1 kHz's place on the log axis.
        const spectrum = await page.evaluate(() => {
            const c = document.getElementById("spec");
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let top = null;
            for (let y = 0; y < c.height && !top; y++)
                for (let x = 0; x < c.width; x++) {
                    const i = 4 * (y * c.width + x);
                    if (d[i] > 150 && d[i + 3] > 100) { top = { x, y }; break; }
                }
            return { top, width: c.width, height: c.height, cssWidth: c.getBoundingClientRect().width };
        });
        assert.equal(spectrum.width, Math.round(spectrum.cssWidth), "sized to its displayed width");
        assert.equal(spectrum.height, 120);
        assert.ok(spectrum.top, "the curve is drawn");
        closeTo(spectrum.top.x / spectrum.width, Math.log(43 * 23.4375 / 40) / Math.log(400), 0.01, "peak position");
        const scopeInk = await page.evaluate(() => {
            const c = document.getElementById("scope");
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let ink = 0;
            for (let i = 3; i < d.length; i += 4)
                ink += d[i] > 0 ? 1 : 0;
            return ink;
        });
        assert.ok(scopeInk > 100, "the waveform is drawn: " + scopeInk);

        await frames(page, 4);
        c = await canvas();
        assert.deepEqual([c.clears.tavloPic, c.clears.spec, c.clears.scope], [drawnBefore + 1, 1, 1], "no new tick, no redraw");

        // The help panel's figures are written only while it is open.
        assert.deepEqual(await info(), ["-", "-"]);
        await page.click("#helpBtn");
        await frames(page, 2);
        assert.deepEqual(await info(), ["3 of 32 strings, 412 partials", "4% (peak 4%)"]);

        await tick(page, { viz: vizVector({ strings: 1, partials: 37, load: 0.01 }) });
        await frames(page, 2);
        assert.deepEqual(await info(), ["1 of 32 strings, 37 partials", "1% (peak 4%)"], "the peak falls slowly");

        await page.click("#helpClose");
        await tick(page, { viz: vizVector({ strings: 5, partials: 500, load: 0.2 }) });
        await frames(page, 2);
        assert.deepEqual(await info(), ["1 of 32 strings, 37 partials", "1% (peak 4%)"], "closed: texts keep their last value");
        await page.click("#helpBtn");
        await frames(page, 2);
        assert.deepEqual(await info(), ["5 of 32 strings, 500 partials", "20% (peak 20%)"]);
        // A click on the backdrop outside the card closes it.
        await page.mouse.click(5, 5);
        assert.equal(await page.evaluate(() => document.getElementById("help").hidden), true);
    } finally {
        await closePage(p);
    }
});

test("at rest the page draws nothing: a tick that repeats what is shown draws nothing, a changed one draws as before", { skip }, async () => {
    const p = await openPage("?inDaw=true");
    const { page } = p;
    const silence = new Array(2048).fill(0);
    const state = () => page.evaluate(() => ({ ...window.__clears, frames: window.__loopFrames }));
    // Sends a tick, lets the page run, and tells whether the tick moved the smoothed spectrum.
    async function send({ rate = 48000, viz = vizVector(), wave = silence } = {}) {
        const moved = await page.evaluate((m) => {
            const before = TavloAudio.spectrum() && Array.from(TavloAudio.spectrum());
            window.__fromPlugin(m);
            const after = TavloAudio.spectrum();
            return !before || before.some((v, i) => v !== after[i]);
        }, { t: "tick", level: 0, rate, viz, wave });
        await frames(page, 2);
        return moved;
    }
    // Sends the tick n times; returns the canvases' redraws and the number of ticks that moved the spectrum.
    async function repeat(n, t) {
        const before = await state();
        let moves = 0;
        for (let i = 0; i < n; i++)
            moves += (await send(t)) ? 1 : 0;
        const after = await state();
        return { pic: after.tavloPic - before.tavloPic, spec: after.spec - before.spec, scope: after.scope - before.scope,
            frames: after.frames - before.frames, moves };
    }
    try {
        // Silence after load: the dark strings are already shown; the waveform is drawn once and
        // the spectrum on every tick until its smoothing settles at the floor.
        let r = await repeat(45);
        assert.deepEqual([r.pic, r.scope], [0, 1], "silence: picture unchanged, waveform drawn once");
        assert.equal(r.spec, r.moves, "the spectrum is redrawn exactly when it moves");
        assert.ok(r.moves > 10 && r.moves < 45, "the spectrum settles: " + r.moves + " of 45 ticks moved it");

        r = await repeat(10);
        assert.deepEqual(r, { pic: 0, spec: 0, scope: 0, frames: 0, moves: 0 }, "settled silence: no drawing, no frames asked for");

        // A changed tick draws every canvas once, as before.
        const playing = { viz: vizVector({ strings: 2, partials: 200, levels: { 60: 1, 67: 0.01 } }), wave: sine(43, 0.5) };
        r = await repeat(1, playing);
        assert.deepEqual([r.pic, r.spec, r.scope], [1, 1, 1], "a changed tick redraws all three");
        assert.ok(r.frames > 0);
        const strings = (await page.evaluate(() => window.__strokes.tavloPic)).slice(-52, -3);
        closeTo(rgba(strings[60 - 48].style)[3], 1, 1e-6, "C4 lit");

        // The same tick again: only the still smoothing spectrum moves.
        r = await repeat(3, playing);
        assert.deepEqual([r.pic, r.scope, r.spec], [0, 0, r.moves], "repeated tick: only the moving spectrum redraws");

        // New counts alone change no canvas, but an open help panel shows them.
        await page.click("#helpBtn");
        r = await repeat(1, { ...playing, viz: vizVector({ strings: 4, partials: 321, levels: { 60: 1, 67: 0.01 } }) });
        assert.deepEqual([r.pic, r.scope, r.spec], [0, 0, r.moves], "new counts: no canvas redrawn");
        assert.equal(await page.evaluate(() => document.getElementById("counts").textContent), "4 of 32 strings, 321 partials");
        await page.click("#helpClose");

        // Back to silence until it settles; then a new rate alone moves the spectrum's axis.
        await repeat(45);
        r = await repeat(1, { rate: 44100 });
        assert.deepEqual([r.pic, r.spec, r.scope, r.moves], [0, 1, 0, 0], "a new rate redraws the spectrum");

        // A resize redraws the canvases whose width changed, from the data they show.
        const before = await state();
        await page.setViewportSize({ width: 1000, height: 720 });
        await frames(page, 3);
        const after = await state();
        assert.deepEqual([after.tavloPic - before.tavloPic, after.spec - before.spec, after.scope - before.scope], [0, 1, 1],
            "resized: the full-width graphs redraw, the fixed-width picture does not");
        const widths = await page.evaluate(() => ["spec", "scope"].map((id) => {
            const c = document.getElementById(id);
            return [c.width, Math.round(c.getBoundingClientRect().width)];
        }));
        for (const [w, shown] of widths)
            assert.equal(w, shown, "sized to its displayed width");
    } finally {
        await closePage(p);
    }
});

test("Copy settings sends the seven-line settings text; Revert and Panic send what they should", { skip }, async () => {
    const p = await openPage("?inDaw=true");
    const { page } = p;
    const copy = async () => {
        await page.click("#helpBtn");
        await page.click("#copy");
        await page.waitForFunction(() => document.getElementById("flash").classList.contains("show"));
        const sent = await take(page);
        assert.equal(sent.length, 1);
        assert.equal(sent[0].t, "copy");
        assert.equal(await page.evaluate(() => document.getElementById("flash").textContent), "Settings copied");
        await page.keyboard.press("Escape");
        return sent[0].text;
    };
    try {
        await take(page);
        await tick(page, { viz: vizVector({ load: 0.02 }) });
        assert.equal(await copy(), [
            "Tavlo 1.0 | sustain on",
            "position 0% | velocity curve 22% | brightness 50%",
            "ring time 1.00x | tuning a 440.0 Hz",
            "fingers 30% | soundboard 100%",
            "stereo width 60% | room 30% | room size 0.8 s | volume 70%",
            "MIDI none | 48000 Hz | load peak 2%",
            "Notes: ",
        ].join("\n"));

        await fromPlugin(page, { t: "state", p: { damp: 1, tuneA: 442.5, size: 1, velCurve: 0.2237, pos: 0.5, symp: 2 } });
        await tick(page, { rate: 44100, viz: vizVector({ load: 0.005 }) });
        assert.equal(await copy(), [
            "Tavlo 1.0 | sustain off",
            "position 50% | velocity curve 22% | brightness 50%",
            "ring time 1.00x | tuning a 442.5 Hz",
            "fingers 30% | soundboard 100%",
            "stereo width 60% | room 30% | room size 3.0 s | volume 70%",
            "MIDI none | 44100 Hz | load peak 2%",
            "Notes: ",
        ].join("\n"));

        // Revert: fourteen singly, then the room pair twice; one store of the defaults.
        await page.click("#helpBtn");
        await page.click("#reset");
        const expected = IDS.slice(0, 14).map((k) => ({ t: "set", k, v: DEFAULTS[k] })).concat([
            { t: "set", k: "wet", v: 0.3 }, { t: "set", k: "size", v: 1 },
            { t: "set", k: "wet", v: 0.3 }, { t: "set", k: "size", v: 0.4 },
        ]);
        assert.deepEqual(await take(page), expected);
        assert.equal(await page.evaluate(() => document.getElementById("flash").textContent), "Defaults restored");
        assert.deepEqual(JSON.parse(await stored(page)), DEFAULTS);
        const s = await shown(page);
        assert.deepEqual([s.text["Tuning A"], s.text["Room size"], s.lit.damps[0], s.lit.symps[0], s.wheelTop], ["440.0 Hz", "0.8 s", "On", "Off", "88%"]);

        await page.click("#panic");
        assert.deepEqual(await take(page), [{ t: "panic" }]);
        assert.deepEqual(p.dialogs, [], "no prompt while the back end copies");
    } finally {
        await closePage(p);
    }
});

test("the computer keyboard plays in the standalone program and not in the plug-in", { skip }, async () => {
    const standalone = await openPage("?inDaw=false");
    const { page } = standalone;
    const letters = () => page.evaluate(() => [...document.querySelectorAll("#keys .kc")].map((b, i) => [48 + i, b.textContent]).filter(([, t]) => t));
    try {
        await take(page);
        const steps = [
            { what: "a plays C4", run: () => page.keyboard.down("a"), sent: [{ t: "on", n: 60, v: 0.75 }] },
            { what: "automatic repeats send nothing", run: () => page.keyboard.down("a"), sent: [] },
            { what: "release", run: () => page.keyboard.up("a"), sent: [{ t: "off", n: 60 }] },
            { what: "Shift plays softer", run: () => page.keyboard.press("Shift+KeyW"), sent: [{ t: "on", n: 61, v: 0.3 }, { t: "off", n: 61 }] },
            { what: "Control with a letter plays nothing", run: () => page.keyboard.press("Control+KeyS"), sent: [] },
            { what: "Alt with a letter plays nothing", run: () => page.keyboard.press("Alt+KeyS"), sent: [] },
            { what: "; is the top key", run: () => page.keyboard.press(";"), sent: [{ t: "on", n: 76, v: 0.75 }, { t: "off", n: 76 }] },
            { what: "z: octave down", run: () => page.keyboard.press("z"), sent: [] },
            { what: "k at octave 48", run: () => page.keyboard.press("k"), sent: [{ t: "on", n: 60, v: 0.75 }, { t: "off", n: 60 }] },
            { what: "hold d", run: () => page.keyboard.down("d"), sent: [{ t: "on", n: 52, v: 0.75 }] },
            { what: "octave change while held", run: () => page.keyboard.press("z"), sent: [] },
            { what: "the held key releases its own note", run: () => page.keyboard.up("d"), sent: [{ t: "off", n: 52 }] },
            { what: "z at the lowest octave", run: () => page.keyboard.press("z"), sent: [] },
            { what: "a at octave 36: below the strings, only the release goes", run: () => page.keyboard.press("a"), sent: [{ t: "off", n: 36 }] },
            { what: "k at octave 36 plays C3", run: () => page.keyboard.press("k"), sent: [{ t: "on", n: 48, v: 0.75 }, { t: "off", n: 48 }] },
        ];
        for (const s of steps) {
            await s.run();
            assert.deepEqual(await take(page), s.sent, s.what);
        }
        assert.deepEqual((await letters()).slice(0, 3), [[48, "K"], [49, "O"], [50, "L"]], "letters follow the octave");

        for (let i = 0; i < 6; i++)
            await page.keyboard.press("x");
        await page.keyboard.press("a");
        await page.keyboard.press("s");
        assert.deepEqual(await take(page), [{ t: "on", n: 96, v: 0.75 }, { t: "off", n: 96 }, { t: "off", n: 98 }], "octave 96 is the top");
        assert.deepEqual(await letters(), [[96, "A"]]);

        // Escape closes the help panel; keys typed into a text field are not notes.
        await page.click("#helpBtn");
        await page.keyboard.press("Escape");
        assert.equal(await page.evaluate(() => document.getElementById("help").hidden), true);
        await page.evaluate(() => {
            const t = document.createElement("input");
            t.type = "text";
            t.id = "typing";
            document.body.appendChild(t);
        });
        await page.locator("#typing").pressSequentially("asd");
        await page.evaluate(() => document.getElementById("typing").blur());
        assert.deepEqual(await take(page), []);
    } finally {
        await closePage(standalone);
    }

    const plugin = await openPage("?inDaw=true");
    try {
        await take(plugin.page);
        for (const key of ["a", "z", "k", "x", "Shift+KeyA"])
            await plugin.page.keyboard.press(key);
        assert.deepEqual(await take(plugin.page), [], "letter keys do nothing in the plug-in");
        await plugin.page.click("#helpBtn");
        await plugin.page.keyboard.press("Escape");
        assert.equal(await plugin.page.evaluate(() => document.getElementById("help").hidden), true, "Escape still closes the help panel");
    } finally {
        await closePage(plugin);
    }
});

test("the mod wheel sets the pluck position from the pointer and follows every change of it", { skip }, async () => {
    const p = await openPage("?inDaw=true", { storage: null });
    const { page } = p;
    try {
        await take(page);
        const w = await page.locator("#wMod").boundingBox();
        const y = (f) => w.y + f * w.height;
        const x = w.x + w.width / 2;

        await page.mouse.move(x, y(0.06));
        await page.mouse.down();
        const moves = [{ to: null, v: 1, top: "0%" }, { to: 0.5, v: 0.5, top: "44%" }, { to: 0.94, v: 0, top: "88%" }, { to: 1.2, v: 0, top: "88%" }, { to: 0.28, v: 0.75, top: "22%" }];
        for (const m of moves) {
            if (m.to !== null)
                await page.mouse.move(x, y(m.to), { steps: 1 });
            const sent = await take(page);
            assert.equal(sent.length, 1, "to " + m.to);
            assert.equal(sent[0].k, "pos");
            closeTo(sent[0].v, m.v, 0.01, "wheel at " + m.to);
            const s = await shown(page);
            assert.equal(s.text["Position"], Math.round(sent[0].v * 100) + "%");
            closeTo(parseFloat(s.wheelTop), parseFloat(m.top), 1, "thumb at " + m.to);
        }
        await page.mouse.up();
        await page.mouse.move(x, y(0.9), { steps: 1 });
        assert.deepEqual(await take(page), [], "no drag after release");
        closeTo(JSON.parse(await stored(page)).pos, 0.75, 0.01, "stored");

        await setSlider(page, "Position", 0.25);
        assert.equal((await shown(page)).wheelTop, "66%", "the thumb follows the slider");
    } finally {
        await closePage(p);
    }
});

// A browser-build back end: records what the page asks of it, and fails its first start.
const FAKE_AUDIO = `
var TavloAudio = (function () {
    var calls = window.__calls = [];
    var failures = 1;
    Object.defineProperty(navigator, "requestMIDIAccess", { value: undefined, configurable: true });
    return {
        native: false,
        send: function (m) { calls.push(["send", m]); },
        setRoom: function (wet, size) { calls.push(["setRoom", wet, size === undefined ? "none" : size]); },
        setVolume: function (v) { calls.push(["setVolume", v]); },
        start: function () {
            calls.push(["start"]);
            return failures-- > 0 ? Promise.reject(new Error("no device")) : Promise.resolve();
        },
        onViz: function () {},
        onState: function () { calls.push(["onState"]); },
        rate: function () { return 48000; },
        level: function () { return 0; },
        wave: function () { return null; },
        spectrum: function () { return null; }
    };
})();
`;

test("in the browser build stored settings are applied and sent, and the splash waits for a start that works", { skip }, async () => {
    const stores = [
        { item: JSON.stringify({ decay: 1.5, beat: 0.2, vol: "0.25", tuneA: 999, pos: "junk", wet: null }), decay: 1.5, beat: 0.2, vol: 0.25, tuneA: 466 },
        { item: "null", decay: 1, beat: 1, vol: 0.7, tuneA: 440 },
        { item: "{not json", decay: 1, beat: 1, vol: 0.7, tuneA: 440 },
        { item: null, decay: 1, beat: 1, vol: 0.7, tuneA: 440 },
    ];
    for (const c of stores) {
        const p = await openPage("?inDaw=none", { storage: c.item, routes: { "**/bridge.js": FAKE_AUDIO } });
        const { page } = p;
        try {
            const calls = await page.evaluate(() => window.__calls.splice(0));
            const expected = [];
            for (const k of IDS) {
                const v = { decay: c.decay, beat: c.beat, vol: c.vol, tuneA: c.tuneA }[k] ?? DEFAULTS[k];
                if (k === "wet")
                    expected.push(["setRoom", v, "none"]);
                else if (k === "size")
                    expected.push(["setRoom", DEFAULTS.wet, v]);
                else if (k === "vol")
                    expected.push(["setVolume", v]);
                else
                    expected.push(["send", { t: "p", k, v }]);
            }
            for (const k of ["beat", "settle", "vary"])
                expected.push(["send", { t: "p", k, v: 1 }]);
            assert.deepEqual(calls, expected, "stored item " + c.item);
            assert.equal(await page.evaluate(() => document.getElementById("midi").textContent), "not available in this browser");
            assert.equal(await page.evaluate(() => document.getElementById("splash").hidden), false, "the splash waits");
        } finally {
            await closePage(p);
        }
    }

    const p = await openPage("?inDaw=none", { storage: null, routes: { "**/bridge.js": FAKE_AUDIO } });
    const { page } = p;
    try {
        await page.evaluate(() => window.__calls.splice(0));
        await page.click("#start");
        await page.waitForFunction(() => document.getElementById("start").textContent !== "Start");
        assert.equal(await page.locator("#start").textContent(), "Audio failed: Error: no device");
        assert.equal(await page.evaluate(() => document.getElementById("splash").hidden), false);
        await page.click("#start");
        await page.waitForFunction(() => document.getElementById("splash").hidden);
        // Started now: a key plays without another start.
        await page.keyboard.press("a");
        assert.deepEqual(await page.evaluate(() => window.__calls.splice(0)),
            [["start"], ["start"], ["send", { t: "on", n: 60, v: 0.75 }], ["send", { t: "off", n: 60 }]]);

        // No copyText and no clipboard: the settings come up in a prompt.
        await page.evaluate(() => Object.defineProperty(navigator, "clipboard", { value: undefined, configurable: true }));
        await page.click("#helpBtn");
        await page.click("#copy");
        for (let i = 0; i < 50 && p.dialogs.length === 0; i++)
            await new Promise((r) => setTimeout(r, 20));
        assert.equal(p.dialogs.length, 1);
        assert.equal(p.dialogs[0].type, "prompt");
        assert.equal(p.dialogs[0].message, "Copy these settings");
        assert.equal(p.dialogs[0].value.split("\n").length, 7);
        assert.ok(p.dialogs[0].value.startsWith("Tavlo 1.0 | sustain on\n"));
    } finally {
        await closePage(p);
    }
});
