// Layout tests of the page in Debian's Chromium, driven by playwright-core.
// web/ is served from a local server; scripts that do not exist yet are
// replaced by empty stand-ins, and window.__JUCE__ is a stand-in that records
// what the page emits.
"use strict";

const test = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { STUB_TABLE, STUB_CORE, skip, startServer, launch, installJuceStandIn } = require("./harness.js");

const ARTEFACTS = path.resolve(process.env.TAVLO_ARTEFACTS || path.join(__dirname, "..", "artefacts"));

// Stand-ins for the scripts other parts of the page provide, used when the
// real file is missing (or always, with TAVLO_PAGE_STUBS=1).
const STUBS = {
    "/js/table.js": STUB_TABLE,
    "/js/core.js": STUB_CORE,
    "/js/ui.js": "// stand-in: no interface logic\n",
};
const FORCE_STUBS = process.env.TAVLO_PAGE_STUBS === "1";

let server;
let browser;
let page;
const pageErrors = [];

test.before(async (t) => {
    if (skip)
        return;
    server = await startServer({ stubs: STUBS, forceStubs: FORCE_STUBS });
    browser = await launch({ width: 1280, height: 720 });
    await browser.context.addInitScript(installJuceStandIn);
    page = browser.context.pages()[0] || await browser.context.newPage();
    page.on("pageerror", (e) => pageErrors.push(e.message));
    await page.goto(server.baseUrl, { waitUntil: "load" });
    if (server.stubbed.length)
        t.diagnostic("stand-ins served for " + server.stubbed.join(", "));
});

test.after(async () => {
    if (browser)
        await browser.close();
    if (server)
        await server.close();
});

async function atWidth(width, height = 720) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
}

test("screenshot of the page at 1280 x 720", { skip }, async (t) => {
    await atWidth(1280, 720);
    // Inside the deliverables the scripts hide the splash at once; show the page as it is then.
    const splashWasHidden = await page.evaluate(() => {
        const s = document.getElementById("splash");
        const was = s.hidden;
        s.hidden = true;
        return was;
    });
    fs.mkdirSync(ARTEFACTS, { recursive: true });
    const file = path.join(ARTEFACTS, "page-1280x720.png");
    await page.screenshot({ path: file });
    await page.evaluate((was) => { document.getElementById("splash").hidden = was; }, splashWasHidden);
    assert.ok(fs.statSync(file).size > 1000);
    t.diagnostic("screenshot: " + file);
});

test("the document as served holds every id once, empty containers and classic scripts in order", { skip }, async () => {
    const found = await page.evaluate(async () => {
        const html = await (await fetch("index.html")).text();
        const doc = new DOMParser().parseFromString(html, "text/html");
        const ids = {};
        for (const el of doc.querySelectorAll("[id]"))
            ids[el.id] = (ids[el.id] || 0) + 1;
        const byId = (id) => doc.getElementById(id);
        const wheel = byId("wMod");
        return {
            ids,
            scripts: [...doc.scripts].map((s) => ({ src: s.getAttribute("src"), type: s.type, defer: s.defer, async: s.async, last: s.parentNode === doc.body })),
            lastBodyChildIsScript: doc.body.lastElementChild.tagName,
            empty: ["gPluck", "gString", "gNoise", "gOut", "damps", "symps", "ver", "keys", "flash"].filter((id) => byId(id).childNodes.length !== 0),
            wheelFirst: wheel.firstChild.nodeName,
            wheelFirstEmpty: wheel.firstChild.childNodes.length,
            wheelLabel: wheel.children[1].tagName + ":" + wheel.children[1].textContent,
            hidden: { splash: byId("splash").hasAttribute("hidden"), help: byId("help").hasAttribute("hidden") },
            info: ["midi", "load", "counts"].map((id) => byId(id).textContent),
            tools: [...doc.querySelectorAll(".tools button")].map((b) => b.id + ":" + b.textContent),
            sheetThenRule: [...doc.head.children].map((e) => e.tagName).filter((t) => t === "LINK" || t === "STYLE"),
        };
    });

    const expectedIds = [
        "midiPill", "midiDot", "helpBtn", "splash", "start", "tavloPic", "spec", "scope",
        "gPluck", "gString", "gNoise", "gOut", "damps", "symps", "ver", "wMod", "keys", "flash",
        "help", "helpClose", "midi", "load", "counts", "copy", "reset", "panic",
    ];
    assert.deepEqual(Object.keys(found.ids).sort(), [...expectedIds].sort());
    assert.ok(Object.values(found.ids).every((n) => n === 1), JSON.stringify(found.ids));

    assert.deepEqual(found.scripts.map((s) => s.src), ["js/table.js", "js/core.js", "bridge.js", "js/ui.js"]);
    assert.ok(found.scripts.every((s) => s.type === "" && !s.defer && !s.async && s.last), JSON.stringify(found.scripts));
    assert.equal(found.lastBodyChildIsScript, "SCRIPT");
    assert.deepEqual(found.sheetThenRule, ["LINK", "STYLE"]);

    assert.deepEqual(found.empty, []);
    assert.equal(found.wheelFirst, "I");
    assert.equal(found.wheelFirstEmpty, 0);
    assert.equal(found.wheelLabel, "SPAN:Mod");
    assert.deepEqual(found.hidden, { splash: false, help: true });
    assert.deepEqual(found.info, ["...", "-", "-"]);
    assert.deepEqual(found.tools, ["copy:Copy settings", "reset:Revert to defaults", "panic:Panic (all notes off)"]);
});

test("the strings area is 150 px high, not the sheet's 130 px", { skip }, async () => {
    await atWidth(1280);
    const h = await page.evaluate(() => document.getElementById("keys").getBoundingClientRect().height);
    assert.equal(h, 150);
});

test("the four cards share one row at 1280 px and wrap when the grid is narrower than 962 px", { skip }, async () => {
    await atWidth(1280);
    const layout = (gridWidth) => page.evaluate((w) => {
        const grid = document.querySelector("section.grid");
        grid.style.width = w === null ? "" : w + "px";
        const rects = [...grid.querySelectorAll(":scope > .card")].map((c) => c.getBoundingClientRect());
        const rows = new Set(rects.map((r) => Math.round(r.top))).size;
        const columns = new Set(rects.map((r) => Math.round(r.left))).size;
        return { rows, columns, width: grid.getBoundingClientRect().width };
    }, gridWidth);

    const wide = await layout(null);
    assert.deepEqual({ rows: wide.rows, columns: wide.columns }, { rows: 1, columns: 4 }, "at 1280 px, grid " + wide.width);

    const cases = [
        { width: 962, rows: 1, columns: 4 },
        { width: 961, rows: 2, columns: 3 },
        { width: 718, rows: 2, columns: 3 },
        { width: 717, rows: 2, columns: 2 },
        { width: 474, rows: 2, columns: 2 },
        { width: 473, rows: 4, columns: 1 },
    ];
    try {
        for (const c of cases) {
            const got = await layout(c.width);
            assert.deepEqual({ rows: got.rows, columns: got.columns }, { rows: c.rows, columns: c.columns }, "grid " + c.width + " px");
        }
    } finally {
        await layout(null);
    }
});

test("the narrow layout applies at 900 px and not at 901 px", { skip }, async () => {
    const measure = () => page.evaluate(() => {
        const help = document.getElementById("help");
        const wasHidden = help.hidden;
        help.hidden = false;   // the help columns can only be measured while shown
        const pic = document.getElementById("tavloPic").getBoundingClientRect();
        const graphs = document.querySelector(".graphs").getBoundingClientRect();
        const helpColumns = new Set([...document.querySelectorAll("#help .cols > div")]
            .map((d) => Math.round(d.getBoundingClientRect().left))).size;
        help.hidden = wasHidden;
        const footerTracks = getComputedStyle(document.querySelector("footer")).gridTemplateColumns.split(" ").length;
        return {
            pictureBesideGraphs: pic.right <= graphs.left && pic.top < graphs.bottom,
            pictureAboveGraphs: pic.bottom <= graphs.top,
            helpColumns,
            footerTracks,
            versionShown: getComputedStyle(document.querySelector(".tail")).display !== "none",
        };
    });

    await atWidth(900);
    assert.deepEqual(await measure(), {
        pictureBesideGraphs: false, pictureAboveGraphs: true, helpColumns: 1, footerTracks: 2, versionShown: false,
    }, "900 px");

    await atWidth(901);
    assert.deepEqual(await measure(), {
        pictureBesideGraphs: true, pictureAboveGraphs: false, helpColumns: 3, footerTracks: 3, versionShown: true,
    }, "901 px");

    await atWidth(1280);
});

test("the splash and the help panel are not displayed while hidden, and stack in order when shown", { skip }, async () => {
    await atWidth(1280);
    const state = await page.evaluate(() => {
        const display = (id) => getComputedStyle(document.getElementById(id)).display;
        const splash = document.getElementById("splash");
        const help = document.getElementById("help");
        const was = { splash: splash.hidden, help: help.hidden };
        const out = { helpAtLoad: display("help") };

        splash.hidden = true;
        help.hidden = true;
        out.hidden = { splash: display("splash"), help: display("help") };

        splash.hidden = false;
        help.hidden = false;
        out.shown = { splash: display("splash"), help: display("help") };
        // With both overlays shown the splash is what the user sees in the middle.
        const top = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
        out.topmost = top.closest("#splash") ? "splash" : top.closest("#help") ? "help" : top.tagName;

        const flash = getComputedStyle(document.getElementById("flash"));
        out.flash = { opacity: flash.opacity, pointerEvents: flash.pointerEvents, z: flash.zIndex };
        out.z = { help: getComputedStyle(help).zIndex, splash: getComputedStyle(splash).zIndex };

        splash.hidden = was.splash;
        help.hidden = was.help;
        return out;
    });

    assert.equal(state.helpAtLoad, "none");
    assert.deepEqual(state.hidden, { splash: "none", help: "none" });
    assert.deepEqual(state.shown, { splash: "flex", help: "flex" });
    assert.equal(state.topmost, "splash");
    assert.deepEqual(state.flash, { opacity: "0", pointerEvents: "none", z: "30" });
    assert.deepEqual(state.z, { help: "15", splash: "20" });
});

test("a pressed C or F string keeps its colour; other pressed strings turn gold or brown", { skip }, async () => {
    const colours = await page.evaluate(() => {
        const keys = document.getElementById("keys");
        const cases = ["key", "key down", "key cstr", "key cstr down", "key fstr", "key fstr down", "key black", "key black down"];
        const made = cases.map((cls) => {
            const k = document.createElement("div");
            k.className = cls;
            keys.appendChild(k);
            return k;
        });
        const out = Object.fromEntries(cases.map((cls, i) => [cls, getComputedStyle(made[i]).backgroundColor]));
        made.forEach((k) => k.remove());
        return out;
    });
    assert.deepEqual(colours, {
        "key": "rgb(234, 220, 194)",
        "key down": "rgb(232, 194, 122)",
        "key cstr": "rgb(233, 194, 168)",
        "key cstr down": "rgb(233, 194, 168)",
        "key fstr": "rgb(185, 199, 214)",
        "key fstr down": "rgb(185, 199, 214)",
        "key black": "rgb(42, 33, 24)",
        "key black down": "rgb(138, 106, 58)",
    });
});

test("the bridge in the page talks through the native-integration stand-in", { skip }, async () => {
    const got = await page.evaluate(async () => {
        const before = window.__emitted.length;
        await TavloAudio.start();
        TavloAudio.send({ t: "p", k: "decay", v: 1.5 });
        const sent = window.__emitted.slice(before);
        for (const f of window.__listeners.fromPlugin || [])
            f({ t: "tick", level: 0.5, rate: 44100, viz: new Array(57).fill(0), wave: new Array(2048).fill(0) });
        const spec = TavloAudio.spectrum();
        return { native: TavloAudio.native, sent, level: TavloAudio.level(), rate: TavloAudio.rate(), first: spec && spec[0], bins: spec && spec.length };
    });
    assert.equal(got.native, true);
    assert.deepEqual(got.sent, [
        { id: "toPlugin", msg: { t: "ready" } },
        { id: "toPlugin", msg: { t: "set", k: "decay", v: 1.5 } },
    ]);
    assert.equal(got.level, 0.5);
    assert.equal(got.rate, 44100);
    assert.equal(got.bins, 1024);
    assert.ok(got.first < -100, String(got.first));
});

test("the page loads without script errors", { skip }, () => {
    assert.deepEqual(pageErrors, []);
});
