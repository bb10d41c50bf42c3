// Interface logic of the Tavlo page: the controls and their settings, playing
// from the page (on-screen strings, computer keyboard, mod wheel, Web MIDI),
// the drawings and the help panel. It talks to the sound only through the
// back end TavloAudio and defines no global of its own.
(function ()
{
    "use strict";

    // ---------------------------------------------------------------- page-wide

    var VERSION = "1.0";
    var STORE = "tavlo-settings-v1";

    var juce = window.__JUCE__;
    var IN_DAW = !!(juce && juce.initialisationData && juce.initialisationData.inDaw
                    && juce.initialisationData.inDaw[0] === true);

    var core = tavloCore(TAVLO_TABLE);
    var PARAMS = core.PARAMS;
    var LO = core.LO;
    var HI = core.HI;
    var NV = core.NV;
    var NSTR = HI - LO + 1;

    var A = TavloAudio;
    var P = {};
    var started = false;

    function $(id)
    {
        return document.getElementById(id);
    }

    function clamp(x, a, b)
    {
        return x < a ? a : (x > b ? b : x);
    }

    function isParam(k)
    {
        return Object.prototype.hasOwnProperty.call(PARAMS, k);
    }

    // ---------------------------------------------------------------- value texts

    function pct(v) { return Math.round(v * 100) + "%"; }
    function times(v) { return v.toFixed(2) + "x"; }
    function tuning(v) { return v.toFixed(1) + " Hz"; }
    function roomSize(v) { return (0.4 + 2.6 * v * v).toFixed(1) + " s"; }

    // Slider catalogue: card element id -> rows in display order.
    var GROUPS = {
        gPluck: [
            { k: "pos", label: "Position", fmt: pct,
              tip: "Where the string is plucked (the mod wheel moves it): from mid-string, as recorded, to right by the soundboard (thinner, nasal, guitar-like)." },
            { k: "velCurve", label: "Velocity curve", fmt: pct,
              tip: "How velocity maps to pluck strength, soft to hard." },
            { k: "bright", label: "Brightness", fmt: pct }
        ],
        gString: [
            { k: "decay", label: "Ring time", fmt: times },
            { k: "tuneA", label: "Tuning A", fmt: tuning, tip: "Concert pitch: the frequency of A4." }
        ],
        gNoise: [
            { k: "pluck", label: "Fingers", fmt: pct,
              tip: "The finger on the string. 100% is the most before it starts to pop." },
            { k: "body", label: "Soundboard", fmt: pct, tip: "The knock of the soundboard on each pluck." }
        ],
        gOut: [
            { k: "width", label: "Stereo width", fmt: pct, tip: "Low strings to the left, high to the right." },
            { k: "wet", label: "Room", fmt: pct },
            { k: "size", label: "Room size", fmt: roomSize },
            { k: "vol", label: "Volume", fmt: pct }
        ]
    };

    var sliders = {};

    // ---------------------------------------------------------------- settings

    function save()
    {
        try
        {
            window.localStorage.setItem(STORE, JSON.stringify(P));
        }
        catch (e)
        {
            // Storage disabled or full: the page runs on with its current values.
        }
    }

    function load()
    {
        try
        {
            var o = JSON.parse(window.localStorage.getItem(STORE));
            return o && typeof o === "object" ? o : {};
        }
        catch (e)
        {
            return {};
        }
    }

    // A stored member counts only when it reads as a number; anything else
    // (edited by hand) falls back to the default so P stays within range.
    function storedValue(saved, k)
    {
        var s = Object.prototype.hasOwnProperty.call(saved, k) ? saved[k] : undefined;
        if ((typeof s === "number" || (typeof s === "string" && s.trim() !== "")) && !isNaN(+s))
            return +s;
        return PARAMS[k][2];
    }

    // The one way the page changes a parameter.
    function setP(k, v, quiet, fromHost)
    {
        if (isParam(k))
        {
            v = +v;
            if (isNaN(v))
                return;     // nothing to clamp: keep the current value
            v = Math.min(PARAMS[k][1], Math.max(PARAMS[k][0], v));
        }

        P[k] = v;

        if (!fromHost)
        {
            if (k === "wet" || k === "size")
                A.setRoom(P.wet, P.size);
            else if (k === "vol")
                A.setVolume(v);
            else
                A.send({ t: "p", k: k, v: v });
        }

        var s = sliders[k];
        if (s)
        {
            s.input.value = v;
            s.text.textContent = s.fmt(v);
        }

        if (k === "damp")
            markButtons("damps", Math.round(v));
        else if (k === "symp")
            markButtons("symps", v >= 0.5 ? 1 : 0);
        else if (k === "pos")
            wheelShow(wMod, v);

        if (!quiet)
            save();
    }

    function revertToDefaults()
    {
        for (var k in PARAMS)
            setP(k, PARAMS[k][2], true);
        save();
    }

    // ---------------------------------------------------------------- controls

    function buildSliders()
    {
        Object.keys(GROUPS).forEach(function (cardId)
        {
            var card = $(cardId);
            GROUPS[cardId].forEach(function (entry)
            {
                var k = entry.k;
                var range = PARAMS[k];

                var row = document.createElement("label");
                row.className = "row";
                if (entry.tip)
                    row.title = entry.tip;

                var name = document.createElement("span");
                name.textContent = entry.label;

                var input = document.createElement("input");
                input.type = "range";
                input.min = range[0];
                input.max = range[1];
                input.step = (range[1] - range[0]) / 400;
                input.value = range[2];

                var text = document.createElement("b");

                row.appendChild(name);
                row.appendChild(input);
                row.appendChild(text);
                card.appendChild(row);

                input.addEventListener("input", function () { setP(k, Number(input.value)); });
                input.addEventListener("dblclick", function () { setP(k, range[2]); });

                sliders[k] = { input: input, text: text, fmt: entry.fmt };
            });
        });
    }

    function buttons(id, labels, param, values)
    {
        var box = $(id);
        labels.forEach(function (label, i)
        {
            var value = values ? values[i] : i;
            var b = document.createElement("button");
            b.textContent = label;
            b.dataset.v = value;
            b.addEventListener("click", function () { setP(param, value); });
            box.appendChild(b);
        });
    }

    function markButtons(id, v)
    {
        var kids = $(id).children;
        for (var i = 0; i < kids.length; i++)
            kids[i].classList.toggle("on", Number(kids[i].dataset.v) === v);
    }

    function ensureStart()
    {
        if (started)
            return;
        started = true;

        var p;
        try
        {
            p = A.start();
        }
        catch (e)
        {
            p = Promise.reject(e);
        }

        Promise.resolve(p).then(function ()
        {
            $("splash").hidden = true;
        }, function (err)
        {
            $("start").textContent = "Audio failed: " + String(err);
            started = false;
        });
    }

    // ---------------------------------------------------------------- notes

    var NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];
    var KEYMAP = "awsedftgyhujkolp;";

    var keysEl = $("keys");
    var wMod = $("wMod");
    var keyEls = {};
    var mouseDown = false;
    var mouseNote = -1;
    var glissed = [];
    var octave = 60;
    var kdown = Object.create(null);
    var midiNames = [];

    function pitchClass(n)
    {
        return ((n % 12) + 12) % 12;
    }

    function isBlack(n)
    {
        return NAMES[pitchClass(n)].length > 1;
    }

    function noteName(n)
    {
        n = Math.round(n);
        return NAMES[pitchClass(n)] + (Math.floor(n / 12) - 1);
    }

    function keyFlash(n)
    {
        var el = keyEls[n];
        if (!el)
            return;
        el.classList.add("down");
        setTimeout(function () { el.classList.remove("down"); }, 140);
    }

    function on(n, v)
    {
        if (n < LO || n > HI)
            return;
        A.send({ t: "on", n: n, v: v });
        keyFlash(n);
    }

    function off(n)
    {
        A.send({ t: "off", n: n });
    }

    function panic()
    {
        A.send({ t: "panic" });
    }

    function buildKeys()
    {
        keysEl.textContent = "";
        keyEls = {};

        var naturals = 0;
        for (var m = LO; m <= HI; m++)
            if (!isBlack(m))
                naturals++;
        var w = 100 / naturals;

        var j = 0;
        for (var n = LO; n <= HI; n++)
        {
            var el = document.createElement("div");
            var black = isBlack(n);
            var pc = pitchClass(n);
            el.className = "key" + (black ? " black" : "") + (pc === 0 ? " cstr" : pc === 5 ? " fstr" : "");
            el.dataset.n = n;

            if (black)
            {
                el.style.left = (j * w - 0.3 * w) + "%";
                el.style.width = (0.6 * w) + "%";
            }
            else
            {
                el.style.left = (j * w) + "%";
                el.style.width = w + "%";
                j++;
            }

            if (pc === 0)
            {
                var name = document.createElement("i");
                name.textContent = noteName(n);
                el.appendChild(name);
            }

            keysEl.appendChild(el);
            keyEls[n] = el;
        }
    }

    function labelKeys()
    {
        for (var n = LO; n <= HI; n++)
        {
            var el = keyEls[n];
            var b = el.querySelector("b.kc");
            if (!b)
            {
                b = document.createElement("b");
                b.className = "kc";
                el.appendChild(b);
            }
            var i = n - octave;
            b.textContent = !IN_DAW && i >= 0 && i < KEYMAP.length ? KEYMAP.charAt(i).toUpperCase() : "";
        }
    }

    function keyAt(ev)
    {
        var el = document.elementFromPoint(ev.clientX, ev.clientY);
        for (; el && el !== document.body && el !== document.documentElement; el = el.parentElement)
            if (el.dataset && el.dataset.n !== undefined)
                return Number(el.dataset.n);
        return -1;
    }

    function velAt(ev)
    {
        var r = keysEl.getBoundingClientRect();
        return clamp((ev.clientY - r.top) / r.height, 0.08, 1);
    }

    function endGesture()
    {
        if (!mouseDown)
            return;
        mouseDown = false;
        var notes = glissed;
        glissed = [];
        mouseNote = -1;
        notes.forEach(off);
    }

    keysEl.addEventListener("pointerdown", function (ev)
    {
        var n = keyAt(ev);
        if (n < 0)
            return;
        ensureStart();
        mouseDown = true;
        try
        {
            keysEl.setPointerCapture(ev.pointerId);
        }
        catch (e)
        {
            // A pointer that cannot be captured still plays; moves outside are lost.
        }
        mouseNote = n;
        glissed = [n];
        on(n, velAt(ev));
    });

    keysEl.addEventListener("pointermove", function (ev)
    {
        if (!mouseDown)
            return;
        var n = keyAt(ev);
        if (n < 0 || n === mouseNote)
            return;

        // A glissando sounds the naturals it crosses, as a scale would.
        var v = velAt(ev);
        var dir = n > mouseNote ? 1 : -1;
        for (var m = mouseNote + dir; m !== n; m += dir)
        {
            if (!isBlack(m))
            {
                on(m, v);
                glissed.push(m);
            }
        }
        on(n, v);
        glissed.push(n);
        mouseNote = n;
    });

    keysEl.addEventListener("pointerup", endGesture);
    keysEl.addEventListener("pointercancel", endGesture);

    // ---------------------------------------------------------------- keyboard

    var helpEl = $("help");

    function hideHelp()
    {
        helpEl.hidden = true;
    }

    window.addEventListener("keydown", function (ev)
    {
        var t = ev.target;
        if (t && t.tagName === "INPUT" && t.type !== "range")
            return;
        if (ev.metaKey || ev.ctrlKey || ev.altKey)
            return;

        var key = String(ev.key || "").toLowerCase();

        if (IN_DAW || key === "escape")
        {
            if (key === "escape")
                hideHelp();
            return;
        }

        if (key === "z" || key === "x")
        {
            octave = key === "z" ? Math.max(36, octave - 12) : Math.min(96, octave + 12);
            labelKeys();
            return;
        }

        var i = key.length === 1 ? KEYMAP.indexOf(key) : -1;
        if (i < 0 || typeof kdown[key] === "number" || ev.repeat)
            return;

        ensureStart();
        kdown[key] = octave + i;
        on(octave + i, ev.shiftKey ? 0.3 : 0.75);
        ev.preventDefault();
    });

    window.addEventListener("keyup", function (ev)
    {
        var key = String(ev.key || "").toLowerCase();
        if (typeof kdown[key] === "number")
        {
            off(kdown[key]);
            kdown[key] = false;
        }
    });

    // ---------------------------------------------------------------- mod wheel

    var wheelDrag = false;

    function wheelShow(el, v)
    {
        el.firstChild.style.top = (clamp(1 - v, 0, 1) * 88) + "%";
    }

    function wheelAt(el, ev)
    {
        var r = el.getBoundingClientRect();
        return clamp(1 - (ev.clientY - r.top - 0.06 * r.height) / (0.88 * r.height), 0, 1);
    }

    wMod.addEventListener("pointerdown", function (ev)
    {
        ensureStart();
        wheelDrag = true;
        try
        {
            wMod.setPointerCapture(ev.pointerId);
        }
        catch (e)
        {
            // Without capture the drag still follows the pointer while it stays on the wheel.
        }
        setP("pos", wheelAt(wMod, ev));
    });

    wMod.addEventListener("pointermove", function (ev)
    {
        if (wheelDrag)
            setP("pos", wheelAt(wMod, ev));
    });

    function endWheel()
    {
        wheelDrag = false;
    }

    wMod.addEventListener("pointerup", endWheel);
    wMod.addEventListener("pointercancel", endWheel);

    // ---------------------------------------------------------------- Web MIDI

    function onMidi(ev)
    {
        var d = ev.data;
        if (!d || d.length < 1)
            return;
        ensureStart();

        var status = d[0] & 0xF0;
        var d1 = d[1];
        var d2 = d[2];

        if (status === 0x90 && d2 > 0)
        {
            on(d1, d2 / 127);
        }
        else if (status === 0x80 || status === 0x90)
        {
            off(d1);
        }
        else if (status === 0xB0)
        {
            if (d1 === 1)
            {
                setP("pos", d2 / 127, true);
            }
            else if (d1 === 64)
            {
                // Damp first, so lifting the pedal stops the strings already let go.
                setP("damp", d2 >= 64 ? 0 : 1, true);
                A.send({ t: "sus", v: d2 >= 64 });
            }
            else if (d1 === 120 || d1 === 123)
            {
                panic();
            }
        }
    }

    function initMidi()
    {
        var text = $("midi");
        var dot = $("midiDot");
        var pill = $("midiPill");

        if (A.native)
        {
            text.textContent = "from the host";
            dot.classList.add("on");
            return;
        }

        if (!navigator.requestMIDIAccess)
        {
            text.textContent = "not available in this browser";
            return;
        }

        navigator.requestMIDIAccess({ sysex: false }).then(function (access)
        {
            function scan()
            {
                midiNames = [];
                access.inputs.forEach(function (input)
                {
                    midiNames.push(input.name);
                    input.onmidimessage = onMidi;
                });
                var status = midiNames.length ? midiNames.join(", ") : "none connected";
                text.textContent = status;
                pill.title = status;
                dot.classList.toggle("on", midiNames.length > 0);
            }
            scan();
            access.onstatechange = scan;
        }, function ()
        {
            text.textContent = "access refused";
        });
    }

    // ---------------------------------------------------------------- drawings

    var viz = null;
    var loadPeak = 0;

    var pic = $("tavloPic");
    var specC = $("spec");
    var scopeC = $("scope");
    var picCtx = pic.getContext("2d");
    var specCtx = specC.getContext("2d");
    var scopeCtx = scopeC.getContext("2d");
    var countsEl = $("counts");
    var loadEl = $("load");

    var GRID_HZ = [100, 200, 500, 1000, 2000, 5000, 10000];
    var F_LO = 40;
    var F_HI = 16000;

    // Copies of the numbers each canvas was last drawn from, with the pixel
    // ratio (and, for the spectrum, the rate) it was drawn at. Every tick
    // brings fresh arrays, also when nothing sounds and every number repeats,
    // so the page compares values rather than arrays: a canvas is redrawn only
    // when what it shows or its size changed. Redrawing unchanged canvases is
    // costly under software rendering.
    var picShown = { values: null, ratio: NaN };
    var specShown = { values: null, ratio: NaN, rate: NaN };
    var scopeShown = { values: null, ratio: NaN };
    var picNow = new Float64Array(NSTR);

    A.onViz(function (v)
    {
        viz = v;
        var ld = Number(v[3]);
        loadPeak = Math.max(0.999 * loadPeak, isFinite(ld) ? ld : 0);
        // The bridge hands the vector over last, after the wave and spectrum.
        if (!helpEl.hidden || anythingStale())
            wake();
    });

    function pixelRatio()
    {
        return window.devicePixelRatio || 1;
    }

    function fit(c)
    {
        var d = pixelRatio();
        var r = c.getBoundingClientRect();
        var w = Math.round(r.width * d);
        if (c.width !== w)
        {
            c.width = w;
            c.height = Math.round(r.height * d);
        }
        return d;
    }

    // Sizes c and tells whether that changed (and so cleared) it.
    function refit(c)
    {
        var before = c.width;
        fit(c);
        return c.width !== before;
    }

    function same(a, b)
    {
        return a === b || (a !== a && b !== b);
    }

    // Whether the numbers in now equal those in copy (NaN equals NaN).
    function sameValues(copy, now)
    {
        if (!copy || copy.length !== now.length)
            return false;
        for (var i = 0; i < now.length; i++)
            if (!same(copy[i], now[i]))
                return false;
        return true;
    }

    function keep(shown, now, d)
    {
        if (!shown.values || shown.values.length !== now.length)
            shown.values = new Float64Array(now.length);
        shown.values.set(now);
        shown.ratio = d;
    }

    // Whether c's pixel width no longer matches its displayed width.
    function misfit(c)
    {
        return c.width !== Math.round(c.getBoundingClientRect().width * pixelRatio());
    }

    function picStale(d)
    {
        for (var i = 0; i < NSTR; i++)
            picNow[i] = stringBrightness(i);
        return !same(picShown.ratio, d) || !sameValues(picShown.values, picNow);
    }

    function specStale(sp, d, rate)
    {
        return !same(specShown.ratio, d) || !same(specShown.rate, rate) || !sameValues(specShown.values, sp);
    }

    function scopeStale(wv, d)
    {
        return !same(scopeShown.ratio, d) || !sameValues(scopeShown.values, wv);
    }

    // Whether a frame now would draw anything.
    function anythingStale()
    {
        var d = pixelRatio();
        var sp = A.spectrum();
        var wv = A.wave();
        return picStale(d) || misfit(pic) ||
            (sp !== null && (specStale(sp, d, A.rate()) || misfit(specC))) ||
            (wv !== null && (scopeStale(wv, d) || misfit(scopeC)));
    }

    // Brightness of string i, 0 (dark) to 1, from the latest display vector.
    function stringBrightness(i)
    {
        var lv = viz && viz.length > 8 + i ? viz[8 + i] : 0;
        return lv > 0 ? clamp((20 * Math.log10(lv) + 70) / 55, 0, 1) : 0;
    }

    function drawTavlo()
    {
        var g = picCtx;
        var d = fit(pic);
        var W = pic.width;
        var H = pic.height;

        g.clearRect(0, 0, W, H);
        g.lineCap = "butt";
        g.lineJoin = "miter";

        var colX = 0.1 * W;
        var Fx = 0.19 * W, Fy = 0.94 * H;
        var Sx = 0.93 * W, Sy = 0.17 * H;

        function neckY(x)
        {
            var u = (x - colX) / (Sx - colX);
            return H * (0.05 + 0.2 * Math.sin(Math.PI * Math.pow(u, 0.8)) + 0.07 * u);
        }

        function boardY(x)
        {
            return Fy + (Sy - Fy) * (x - Fx) / (Sx - Fx);
        }

        var x0 = Fx + 0.03 * W;
        var x1 = Sx - 0.07 * W;

        for (var i = 0; i < NSTR; i++)
        {
            var note = LO + i;
            var x = x0 + i / (NSTR - 1) * (x1 - x0);
            var b = stringBrightness(i);
            var pc = pitchClass(note);
            var rgb = pc === 0 ? "233, 140, 110" : pc === 5 ? "130, 160, 200" : "205, 185, 150";

            g.strokeStyle = "rgba(" + rgb + ", " + (0.22 + 0.78 * b) + ")";
            g.lineWidth = (0.7 + 1.5 * b) * d;
            if (b > 0.05)
            {
                g.shadowColor = "rgba(232, 194, 122, " + b + ")";
                g.shadowBlur = 8 * b * d;
            }
            else
            {
                g.shadowColor = "rgba(0, 0, 0, 0)";
                g.shadowBlur = 0;
            }
            g.beginPath();
            g.moveTo(x, neckY(x));
            g.lineTo(x, boardY(x) - 3 * d);
            g.stroke();
        }

        g.shadowColor = "rgba(0, 0, 0, 0)";
        g.shadowBlur = 0;
        g.lineCap = "round";
        g.lineJoin = "round";

        // Soundboard: 16 d thick at the foot, 4 d at the shoulder, on the side away from the strings.
        var len = Math.hypot(Sx - Fx, Sy - Fy);
        var nx = -(Sy - Fy) / len;
        var ny = (Sx - Fx) / len;
        g.fillStyle = "#7a5c32";
        g.beginPath();
        g.moveTo(Fx, Fy);
        g.lineTo(Sx, Sy);
        g.lineTo(Sx + 4 * d * nx, Sy + 4 * d * ny);
        g.lineTo(Fx + 16 * d * nx, Fy + 16 * d * ny);
        g.closePath();
        g.fill();

        g.strokeStyle = "#8a6a3a";
        g.lineWidth = 5 * d;
        g.beginPath();
        for (var k = 0; k <= 50; k++)
        {
            var nxk = colX + k / 50 * (Sx - colX);
            if (k === 0)
                g.moveTo(nxk, neckY(nxk));
            else
                g.lineTo(nxk, neckY(nxk));
        }
        g.stroke();

        g.lineWidth = 7 * d;
        g.beginPath();
        g.moveTo(colX, neckY(colX));
        g.lineTo(colX + 0.03 * W, 0.97 * H);
        g.stroke();

        g.lineWidth = 5 * d;
        g.beginPath();
        g.moveTo(colX + 0.03 * W, 0.97 * H);
        g.lineTo(Fx + 0.06 * W, 0.97 * H);
        g.stroke();
    }

    function freqX(f, W)
    {
        return W * Math.log(f / F_LO) / Math.log(F_HI / F_LO);
    }

    function drawSpectrum(sp, d)
    {
        var g = specCtx;
        var W = specC.width;
        var H = specC.height;
        var binHz = A.rate() / 2 / sp.length;

        g.clearRect(0, 0, W, H);

        g.strokeStyle = "#3a2f22";
        g.lineWidth = d;
        g.beginPath();
        GRID_HZ.forEach(function (f)
        {
            var x = freqX(f, W);
            g.moveTo(x, 0);
            g.lineTo(x, H);
        });
        g.stroke();

        g.strokeStyle = "#e8c27a";
        g.lineWidth = 1.5 * d;
        g.beginPath();
        var first = true;
        for (var i = 1; i < sp.length; i++)
        {
            var f = i * binHz;
            if (f < F_LO)
                continue;
            if (f > F_HI)
                break;
            var x = freqX(f, W);
            var y = H * (1 - (sp[i] + 120) / 120);
            if (first)
                g.moveTo(x, y);
            else
                g.lineTo(x, y);
            first = false;
        }
        g.stroke();
    }

    function drawWave(wv, d)
    {
        var g = scopeCtx;
        var W = scopeC.width;
        var H = scopeC.height;
        var N = wv.length;

        g.clearRect(0, 0, W, H);
        g.strokeStyle = "#c9a36a";
        g.lineWidth = 1.5 * d;
        g.beginPath();
        for (var j = 0; j < N; j++)
        {
            var x = j / N * W;
            var y = H / 2 - wv[j] * 0.9 * H;
            if (j === 0)
                g.moveTo(x, y);
            else
                g.lineTo(x, y);
        }
        g.stroke();
    }

    function setText(el, text)
    {
        if (el.textContent !== text)
            el.textContent = text;
    }

    // Inside the deliverables what the loop shows changes only with a tick, a
    // resize or the help panel opening, so the loop sleeps while nothing
    // changes and each of those wakes it: even a frame that draws nothing
    // keeps the browser's frame clock running. The browser build's audio
    // module refreshes its data in place every frame without a word to the
    // page, so there the loop runs on.
    var framePending = false;

    function wake()
    {
        if (!framePending)
        {
            framePending = true;
            requestAnimationFrame(frame);
        }
    }

    function frame()
    {
        framePending = false;
        if (!A.native)
            wake();

        A.level();

        var d = pixelRatio();

        var picResized = refit(pic);
        if (picStale(d) || picResized)
        {
            drawTavlo();
            keep(picShown, picNow, d);
        }

        if (viz && !helpEl.hidden)
        {
            setText(countsEl, viz[0] + " of " + NV + " strings, " + viz[1] + " partials");
            setText(loadEl, Math.round(viz[3] * 100) + "% (peak " + Math.round(loadPeak * 100) + "%)");
        }

        var wv = A.wave();

        var sp = A.spectrum();
        if (sp)
        {
            var rate = A.rate();
            var specResized = refit(specC);
            if (specStale(sp, d, rate) || specResized)
            {
                drawSpectrum(sp, fit(specC));
                keep(specShown, sp, d);
                specShown.rate = rate;
            }
        }

        if (wv)
        {
            var scopeResized = refit(scopeC);
            if (scopeStale(wv, d) || scopeResized)
            {
                drawWave(wv, fit(scopeC));
                keep(scopeShown, wv, d);
            }
        }
    }

    window.addEventListener("resize", wake);
    if (typeof ResizeObserver === "function")
    {
        var resized = new ResizeObserver(wake);
        [pic, specC, scopeC].forEach(function (c) { resized.observe(c); });
    }

    // ---------------------------------------------------------------- help panel and tools

    var flashEl = $("flash");
    var flashT = null;

    function flash(msg)
    {
        flashEl.textContent = msg;
        flashEl.classList.add("show");
        if (flashT !== null)
            clearTimeout(flashT);
        flashT = setTimeout(function ()
        {
            flashEl.classList.remove("show");
            flashT = null;
        }, 1800);
    }

    function settingsText()
    {
        var lines = ["Tavlo " + VERSION + " | " + (P.damp >= 0.5 ? "sustain off" : "sustain on")];

        Object.keys(GROUPS).forEach(function (cardId)
        {
            lines.push(GROUPS[cardId].map(function (entry)
            {
                return entry.label.toLowerCase() + " " + entry.fmt(P[entry.k]);
            }).join(" | "));
        });

        lines.push("MIDI " + (midiNames.length ? midiNames.join(", ") : "none") + " | " + A.rate()
                   + " Hz | load peak " + Math.round(loadPeak * 100) + "%");
        lines.push("Notes: ");
        return lines.join("\n");
    }

    function copySettings()
    {
        var text = settingsText();
        var p;
        try
        {
            if (typeof A.copyText === "function")
                p = A.copyText(text);
            else if (navigator.clipboard && navigator.clipboard.writeText)
                p = navigator.clipboard.writeText(text);
            else
                p = Promise.reject(new Error("no clipboard"));
        }
        catch (e)
        {
            p = Promise.reject(e);
        }

        Promise.resolve(p).then(function ()
        {
            flash("Settings copied");
        }, function ()
        {
            window.prompt("Copy these settings", text);
        });
    }

    $("helpBtn").addEventListener("click", function ()
    {
        helpEl.hidden = false;
        wake();
    });
    $("helpClose").addEventListener("click", hideHelp);
    helpEl.addEventListener("click", function (ev)
    {
        if (ev.target === helpEl)
            hideHelp();
    });

    $("copy").addEventListener("click", copySettings);
    $("reset").addEventListener("click", function ()
    {
        revertToDefaults();
        flash("Defaults restored");
    });
    $("panic").addEventListener("click", panic);

    $("start").addEventListener("click", ensureStart);

    // ---------------------------------------------------------------- start

    buildSliders();
    buttons("damps", ["Off", "On"], "damp", [1, 0]);
    buttons("symps", ["Off", "On"], "symp", [0, 1]);
    buildKeys();
    labelKeys();
    $("ver").textContent = VERSION;

    // Inside the plug-in and the standalone program the host's state alone
    // decides what the controls show, so stored settings are not read there.
    var saved = A.native ? {} : load();
    for (var id in PARAMS)
        setP(id, storedValue(saved, id), true, A.native);

    // No controls for these three: every load holds them at their defaults.
    ["beat", "settle", "vary"].forEach(function (k)
    {
        setP(k, PARAMS[k][2], true);
    });

    initMidi();

    if (A.native)
    {
        A.onState(function (p)
        {
            if (!p || typeof p !== "object")
                return;
            Object.keys(p).forEach(function (k)
            {
                if (isParam(k))
                    setP(k, p[k], true, true);
            });
        });
        $("splash").hidden = true;
        ensureStart();
    }

    wake();
})();
