// Shared set-up of the page tests: a local server for web/, Debian's Chromium
// driven by playwright-core with a fresh profile, and a stand-in for the
// editor's native-integration object that records what the page emits.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { makeTable } = require("../fixtures/synthetic-table.js");

const WEB_ROOT = path.resolve(__dirname, "..", "..", "..", "web");
const BROWSERS = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];
const BROWSER_ARGS = [
    "--headless",
    "--no-sandbox",
    "--disable-gpu",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--no-first-run",
];

const TYPES = {
    ".html": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".json": "application/json",
};

// Stand-ins for the scripts other parts of the page provide, served when the
// real file is missing (or always, with forceStubs). The table stand-in is the
// synthetic fixture, so the real core.js can run on it.
const STUB_TABLE = "var TAVLO_TABLE = " + JSON.stringify(makeTable()) + ";\n";
const STUB_CORE = "function tavloCore() { return { LO: 48, HI: 96, NV: 32, PARAMS: " + JSON.stringify({
    bright: [0, 1, 0.5], velCurve: [0, 1, 0.22], decay: [0.25, 2, 1], beat: [0, 2, 1], settle: [0, 2, 1],
    symp: [0, 2, 0], width: [0, 1, 0.6], damp: [0, 1, 0], body: [0, 2, 1], pluck: [0, 1, 0.3], vary: [0, 1, 1],
    pos: [0, 1, 0], tuneA: [415, 466, 440], vol: [0, 1, 0.7], wet: [0, 1, 0.3], size: [0, 1, 0.4],
}) + " }; }\n";

const executable = BROWSERS.find((p) => fs.existsSync(p));
const skip = executable ? false : "no Chromium at " + BROWSERS.join(" or ") + " (apt-get install -y chromium)";

// Serves web/ on a free local port. stubs maps a URL path to the text served
// in place of a missing file; stubbed lists the paths that were stood in for.
async function startServer({ stubs = {}, forceStubs = false } = {}) {
    const stubbed = [];

    function serve(req, res) {
        const fail = (code) => {
            res.writeHead(code, { "content-type": "text/plain" });
            res.end(String(code));
        };
        if (req.method !== "GET" && req.method !== "HEAD")
            return fail(405);

        let urlPath;
        try {
            urlPath = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname);
        } catch {
            return fail(400);
        }
        if (urlPath === "/")
            urlPath = "/index.html";

        const stub = stubs[urlPath];
        const file = path.resolve(WEB_ROOT, "." + path.posix.normalize(urlPath));
        if (!file.startsWith(WEB_ROOT + path.sep))
            return fail(403);

        const exists = fs.existsSync(file) && fs.statSync(file).isFile();
        if (stub !== undefined && (forceStubs || !exists)) {
            if (!stubbed.includes(urlPath))
                stubbed.push(urlPath);
            res.writeHead(200, { "content-type": TYPES[".js"], "cache-control": "no-store" });
            return res.end(stub);
        }
        if (!exists)
            return fail(404);

        res.writeHead(200, {
            "content-type": TYPES[path.extname(file)] || "application/octet-stream",
            "cache-control": "no-store",
        });
        res.end(fs.readFileSync(file));
    }

    const server = http.createServer(serve);
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    return {
        baseUrl: `http://127.0.0.1:${server.address().port}/`,
        stubbed,
        close: () => new Promise((resolve) => server.close(resolve)),
    };
}

// Chromium with a fresh profile; close() also removes the profile.
async function launch({ width = 1280, height = 720 } = {}) {
    const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), "tavlo-chromium-"));
    const context = await chromium.launchPersistentContext(userDataDir, {
        executablePath: executable,
        headless: true,
        args: BROWSER_ARGS,
        viewport: { width, height },
    });
    return {
        context,
        close: async () => {
            await context.close();
            fs.rmSync(userDataDir, { recursive: true, force: true });
        },
    };
}

// The editor's native-integration object, as the page sees it; runs in the page
// before its scripts. The query parameter inDaw picks the initialisation value:
// absent or "true" for the plug-in, "false" for the standalone program, "none"
// for no initialisation data at all.
function installJuceStandIn() {
    const inDaw = new URLSearchParams(location.search).get("inDaw");
    window.__emitted = [];
    window.__listeners = {};
    window.__JUCE__ = {
        backend: {
            emitEvent(id, o) { window.__emitted.push({ id, msg: JSON.parse(JSON.stringify(o)) }); },
            addEventListener(id, f) { (window.__listeners[id] = window.__listeners[id] || []).push(f); },
        },
    };
    if (inDaw !== "none")
        window.__JUCE__.initialisationData = { inDaw: [inDaw !== "false"] };
    // What the editor sends on "fromPlugin", as JSON would carry it.
    window.__fromPlugin = (m) => {
        for (const f of window.__listeners.fromPlugin || [])
            f(JSON.parse(JSON.stringify(m)));
    };
}

module.exports = {
    WEB_ROOT,
    BROWSER_ARGS,
    STUB_TABLE,
    STUB_CORE,
    executable,
    skip,
    startServer,
    launch,
    installJuceStandIn,
};
