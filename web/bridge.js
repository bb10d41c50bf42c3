// Sound back end of the page inside the plug-in and the standalone program.
// The processor makes the sound; this object only carries messages to and from
// the editor, keeps what the last tick brought and derives a smoothed spectrum
// from the tick's waveform.
var TavloAudio = (function ()
{
    "use strict";

    var juce = window.__JUCE__;
    var backend = juce && juce.backend ? juce.backend : null;

    var vizCallback = null;
    var stateCallback = null;

    var lastLevel = 0;
    var lastRate = 48000;
    var lastWave = null;
    var spec = null;

    var N = 2048;
    var HALF = N / 2;
    var FLOOR_DB = -120;     // starting value of every bin
    var SILENCE = 1e-14;     // puts silence at -140 dB
    var KEEP = 0.6;          // share of the previous spectrum kept per tick

    var re = new Float32Array(N);
    var im = new Float32Array(N);

    // Symmetric Hann window: 0 at both ends.
    var win = new Float32Array(N);
    for (var w = 0; w < N; w++)
        win[w] = 0.5 - 0.5 * Math.cos(2 * Math.PI * w / (N - 1));

    function emit(o)
    {
        if (backend)
            backend.emitEvent("toPlugin", o);
    }

    // In-place iterative radix-2 forward transform of re/im.
    function fft()
    {
        var i, j = 0, k, t;

        for (i = 1; i < N; i++)
        {
            k = N >> 1;
            while (j & k)
            {
                j &= ~k;
                k >>= 1;
            }
            j |= k;

            if (i < j)
            {
                t = re[i]; re[i] = re[j]; re[j] = t;
                t = im[i]; im[i] = im[j]; im[j] = t;
            }
        }

        for (var len = 2; len <= N; len <<= 1)
        {
            var angle = -2 * Math.PI / len;
            var wr = Math.cos(angle), wi = Math.sin(angle);
            var half = len >> 1;

            for (var a = 0; a < N; a += len)
            {
                var ur = 1, ui = 0;

                for (var b = 0; b < half; b++)
                {
                    var p = a + b, m = p + half;
                    var tr = re[m] * ur - im[m] * ui;
                    var ti = re[m] * ui + im[m] * ur;
                    re[m] = re[p] - tr;
                    im[m] = im[p] - ti;
                    re[p] = re[p] + tr;
                    im[p] = im[p] + ti;

                    // Twiddle advances by recurrence rather than a table.
                    var nr = ur * wr - ui * wi;
                    ui = ur * wi + ui * wr;
                    ur = nr;
                }
            }
        }
    }

    function computeSpec()
    {
        if (!lastWave)
            return;

        // A wave of another length is cut to N samples or padded with silence,
        // so a short one cannot leave NaN in the smoothed spectrum for good.
        var n = Math.min(lastWave.length, N);
        var i;
        for (i = 0; i < n; i++)
        {
            re[i] = lastWave[i] * win[i];
            im[i] = 0;
        }
        for (; i < N; i++)
        {
            re[i] = 0;
            im[i] = 0;
        }

        fft();

        if (!spec)
            spec = new Float32Array(HALF).fill(FLOOR_DB);

        var scale = 4 / (N * N);
        for (i = 0; i < HALF; i++)
        {
            var db = 10 * Math.log10((re[i] * re[i] + im[i] * im[i]) * scale + SILENCE);
            spec[i] = KEEP * spec[i] + (1 - KEEP) * db;
        }
    }

    function receive(m)
    {
        if (!m)
            return;

        if (m.t === "state")
        {
            if (stateCallback)
                stateCallback(m.p);
        }
        else if (m.t === "tick")
        {
            lastLevel = m.level;
            lastRate = m.rate;

            if (m.wave)
            {
                lastWave = new Float32Array(m.wave);
                computeSpec();
            }

            if (m.viz && vizCallback)
                vizCallback(new Float32Array(m.viz));
        }
    }

    if (backend)
        backend.addEventListener("fromPlugin", receive);

    return {
        native: true,

        send: function (m)
        {
            if (m && m.t === "p")
                emit({ t: "set", k: m.k, v: m.v });
            else
                emit(m);
        },

        start: function ()
        {
            emit({ t: "ready" });
            return Promise.resolve();
        },

        onViz: function (f) { vizCallback = f; },
        onState: function (f) { stateCallback = f; },

        rate: function () { return lastRate; },
        level: function () { return lastLevel; },
        wave: function () { return lastWave; },
        spectrum: function () { return spec; },
        started: function () { return true; },

        // Wet and size always travel as a pair, wet first.
        setRoom: function (wet, size)
        {
            emit({ t: "set", k: "wet", v: wet });
            emit({ t: "set", k: "size", v: size });
        },

        setVolume: function (v)
        {
            emit({ t: "set", k: "vol", v: v });
        },

        copyText: function (txt)
        {
            emit({ t: "copy", text: txt });
            return Promise.resolve();
        }
    };
})();
