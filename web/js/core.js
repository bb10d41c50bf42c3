/*
 * Tavlo - parameter table and script synthesis engine.
 *
 * tavloCore(TABLE) takes the measured string data (TAVLO_TABLE from table.js) and
 * returns the sixteen parameters with their ranges and defaults, the note range, the
 * voice count and Engine, the script twin of the processor's string engine: the same
 * model, constants and order of operations, so both render the same samples from the
 * same calls and generator state.
 *
 * The function touches nothing outside its own body but its argument and the
 * standard objects (Math, typed arrays), so its source text can be evaluated in
 * another global scope, such as an audio worklet.
 */
function tavloCore(TABLE)
{
    'use strict';

    var TWO_PI = 2 * Math.PI;
    var K = 100;                 // partials per string
    var NOSC = 2 * K;            // oscillator o = 2k + component
    var NV = 32;                 // voices
    var VIZ_SIZE = 57;           // 8 summary values + one per string
    var LO = 48;                 // C3
    var HI = 96;                 // C7
    var BLOCK = 4096;            // most samples one process call renders
    var SYM_INDEX = HI - LO + 2;

    // Soundboard resonances: [Hz, T60 s].
    var BODY = [[123, 0.3], [226, 0.6], [322, 0.6], [363, 0.45], [466, 0.5],
                [492, 0.6], [568, 0.8], [750, 0.6], [855, 0.5], [981, 0.5]];

    // id: [min, max, default]; the key order is the parameter order.
    var PARAMS = {
        bright:   [0, 1, 0.5],
        velCurve: [0, 1, 0.22],
        decay:    [0.25, 2, 1],
        beat:     [0, 2, 1],
        settle:   [0, 2, 1],
        symp:     [0, 2, 0],
        width:    [0, 1, 0.6],
        damp:     [0, 1, 0],
        body:     [0, 2, 1],
        pluck:    [0, 1, 0.3],
        vary:     [0, 1, 1],
        pos:      [0, 1, 0],
        tuneA:    [415, 466, 440],
        vol:      [0, 1, 0.7],
        wet:      [0, 1, 0.3],
        size:     [0, 1, 0.4]
    };

    var SYMP_G = 0.075;          // sympathetic resonator level per unit input
    var BODY_G = 0.00023;        // knock into the soundboard resonators
    var PLUCK_G = 0.12;          // 5000 Hz low-passed noise
    var WHITE_G = 0.003;         // unfiltered noise
    var EX_T = 0.008;            // finger-noise envelope time constant, s
    var MID_G = 0.7;             // 1800 Hz low-passed noise
    var FINGER_K = 0.6;          // scale of "pluck"

    var KNOCK_T = 0.0025;        // knock envelope time constant, s
    var RE_PLUCK_T = 0.012;      // fade of a re-plucked string, s
    var DAMP_T = 0.06;           // fade of a damped string, s
    var SETTLE_T = 0.25;         // pitch-settling time constant, s
    var SETTLE_FLOOR = 0.02;     // cents
    var OSC_FLOOR = 1e-6;
    var FADE_FLOOR = 1e-3;
    var EXC_FLOOR = 1e-5;
    var SYM_FLOOR = 1e-8;
    var UNMEASURED = -130;       // a level at or below this was not measured
    var DEFAULT_SEED = 12345;

    var ANCHORS = TABLE.notes;
    var TAB = TABLE.tab;
    var LAST_ANCHOR = ANCHORS.length - 1;

    function clamp(x, a, b)
    {
        return x < a ? a : (x > b ? b : x);
    }

    function dbToLin(d)
    {
        return Math.pow(10, d / 20);
    }

    function Voice()
    {
        this.y1 = new Float64Array(NOSC);
        this.y2 = new Float64Array(NOSC);
        this.c = new Float64Array(NOSC);
        this.r2 = new Float64Array(NOSC);
        this.env = new Float64Array(NOSC);
        this.rb = new Float64Array(NOSC);
        this.wB = new Float64Array(NOSC);
        this.rr = new Float64Array(NOSC);
        this.cents = 0;
        this.panL = 1;
        this.panR = 1;
        this.note = -1;          // -1 free, -2 fading out after a re-pluck
        this.active = false;
        this.held = false;
        this.g = 1;
        this.gT = 1;
        this.gk = 0;
        this.age = 0;
        this.peak = 0;
    }

    function Engine(sr, seed)
    {
        this.sr = sr;
        this.p = {};
        for (var id in PARAMS)
            this.p[id] = PARAMS[id][2];

        // A zero state would stick xorshift at 0, hence the fallback.
        this.seed = (seed | 0) || DEFAULT_SEED;

        this.v = [];
        for (var i = 0; i < NV; i++)
            this.v.push(new Voice());

        this.pedal = false;
        this.bc = new Float64Array(BODY.length);
        this.br2 = new Float64Array(BODY.length);
        this.bs1 = new Float64Array(BODY.length);
        this.bs2 = new Float64Array(BODY.length);
        this.excEnv = 0;
        this.nzEnv = 0;
        this.excLp = 0;
        this.excLp2 = 0;
        this.excLp3 = 0;
        this.excLevel = 0;
        this.lastNote = -1;
        this.load = 0;
        this.nAct = 0;
        this.nOsc = 0;
        this.lv = new Float64Array(6);
        this.oA = new Float64Array(NOSC);
        this.oT = new Float64Array(NOSC);
        this.oF = new Float64Array(NOSC);
        this.combAvg = new Float64Array(K);
        this.mono = new Float64Array(BLOCK);
        this.vb = new Float64Array(BLOCK);

        // Mean comb factor of plucks between 0.3 and 0.5 of the string, the range
        // the measured plucks stand for; note on applies a position relative to it.
        for (var k = 0; k < K; k++)
        {
            var sum = 0;
            for (var j = 0; j < 41; j++)
            {
                var b = 0.3 + 0.2 * j / 40;
                sum += Math.abs(Math.sin(Math.PI * (k + 1) * b));
            }
            this.combAvg[k] = sum / 41;
        }

        this.setBody();
        this.buildSymp();
    }

    // xorshift32; the state is kept as a signed 32-bit integer.
    Engine.prototype.rnd = function ()
    {
        var x = this.seed;
        x ^= x << 13;
        x ^= x >>> 17;
        x ^= x << 5;
        this.seed = x;
        return (x >>> 0) / 4294967296;
    };

    Engine.prototype.setParam = function (k, v)
    {
        if (!Object.prototype.hasOwnProperty.call(PARAMS, k))
            return;
        var x = +v;
        if (x !== x)             // NaN would poison every voice it reaches
            return;
        var range = PARAMS[k];
        this.p[k] = clamp(x, range[0], range[1]);
    };

    Engine.prototype.setBody = function ()
    {
        var sr = this.sr;
        for (var i = 0; i < BODY.length; i++)
        {
            var w = TWO_PI * BODY[i][0] / sr;
            var r = Math.exp(-6.9 / (BODY[i][1] * sr));
            this.bc[i] = 2 * r * Math.cos(w);
            this.br2[i] = r * r;
        }
    };

    // Constant-power pan: low strings lean left, high strings right.
    Engine.prototype.panFor = function (n)
    {
        var x = clamp((n - 72) / 24, -1, 1) * this.p.width * 0.85;
        var a = (x + 1) * Math.PI / 4;
        return [Math.SQRT2 * Math.cos(a), Math.SQRT2 * Math.sin(a)];
    };

    Engine.prototype.pan = function (n, v)
    {
        var g = this.panFor(n);
        v.panL = g[0];
        v.panR = g[1];
    };

    Engine.prototype.buildSymp = function ()
    {
        var p = this.p, sr = this.sr;
        var tuneA = p.tuneA, decay = p.decay, width = p.width;
        var lv = new Float64Array(6);
        var list = [];

        this.symStart = new Int32Array(SYM_INDEX);

        for (var n = LO; n <= HI; n++)
        {
            this.symStart[n - LO] = list.length;
            var ks = n < 72 ? 4 : 2;
            var f0 = tuneA * Math.pow(2, (n - 69) / 12);
            var g = this.panFor(n);
            var ref = 0;

            for (var k = 0; k < ks; k++)
            {
                this.partial(n, 1, k, lv);
                var f = f0 * (k + 1) * lv[5];
                var lev = Math.max(lv[0], lv[2]);
                if (k === 0)
                    ref = lev;
                if (f >= 0.45 * sr || lev < -110)
                    continue;
                var t = Math.max(lv[1], lv[2] > UNMEASURED ? lv[3] : 0) * decay;
                list.push([f, t, dbToLin(Math.min(0, lev - ref)), g[0], g[1]]);
            }
        }

        var symN = list.length;
        this.symN = symN;
        this.symStart[SYM_INDEX - 1] = symN;
        this.sc = new Float64Array(symN);
        this.sr2 = new Float64Array(symN);
        this.sg = new Float64Array(symN);
        this.sy1 = new Float64Array(symN);
        this.sy2 = new Float64Array(symN);
        this.sL = new Float64Array(symN);
        this.sR = new Float64Array(symN);
        this.sOn = new Float64Array(symN).fill(1);

        for (var i = 0; i < symN; i++)
        {
            var s = list[i];
            var w = TWO_PI * s[0] / sr;
            var r = Math.exp(-6.9 / (Math.max(s[1], 0.05) * sr));
            this.sc[i] = 2 * r * Math.cos(w);
            this.sr2[i] = r * r;
            // The inverse of the resonator's gain at its own frequency.
            this.sg[i] = SYMP_G * s[2] * (1 - r) * Math.sqrt(1 - 2 * r * Math.cos(2 * w) + r * r);
            this.sL[i] = s[3];
            this.sR[i] = s[4];
        }

        this.symKey = [tuneA, decay, width].join('|');
    };

    // Field i of row a with the measurement's gaps filled: from the row's other
    // component, or else from the same partial in the other layer.
    Engine.prototype.comp = function (a, other, i, soft)
    {
        if (i >= 4)
            return a[i];

        var has1 = a[0] > UNMEASURED;
        var has2 = a[2] > UNMEASURED;

        if (has1 || has2)
        {
            if (i === 0) return has1 ? a[0] : a[2] - 10;
            if (i === 2) return has2 ? a[2] : a[0] - 10;
            if (i === 1) return has1 ? a[1] : a[3];
            return has2 ? a[3] : a[1];
        }

        var oh1 = other[0] > UNMEASURED;
        var oh2 = other[2] > UNMEASURED;

        if (!oh1 && !oh2)
            return (i === 0 || i === 2) ? -140 : 0.1;

        var d = soft ? -20 : 6;
        if (i === 0) return (oh1 ? other[0] : other[2] - 10) + d;
        if (i === 2) return (oh2 ? other[2] : other[0] - 10) + d;
        if (i === 1) return oh1 ? other[1] : other[3];
        return oh2 ? other[3] : other[1];
    };

    // One field of one anchor, the layers blended by w; ring times in the logarithm.
    Engine.prototype.layer = function (anchor, k, i, w)
    {
        var s = TAB[anchor][0][k];
        var l = TAB[anchor][1][k];
        var vs = this.comp(s, l, i, true);
        var vl = this.comp(l, s, i, false);
        if (i === 1 || i === 3)
        {
            vs = Math.log(vs);
            vl = Math.log(vl);
        }
        return vs + (vl - vs) * w;
    };

    Engine.prototype.partial = function (n, w, k, out)
    {
        var j = 0, x = 0;
        if (n <= ANCHORS[0])
        {
            j = 0;
            x = 0;
        }
        else if (n >= ANCHORS[LAST_ANCHOR])
        {
            j = LAST_ANCHOR - 1;
            x = 1;
        }
        else
        {
            while (n > ANCHORS[j + 1])
                j++;
            x = (n - ANCHORS[j]) / (ANCHORS[j + 1] - ANCHORS[j]);
        }

        for (var i = 0; i < 6; i++)
        {
            var la = this.layer(j, k, i, w);
            var lb = this.layer(j + 1, k, i, w);
            out[i] = la + (lb - la) * x;
        }
        out[1] = Math.exp(out[1]);
        out[3] = Math.exp(out[3]);
        return out;
    };

    // A free voice, or else the quietest: gain x strength, aged. Lowest index on a tie.
    Engine.prototype.pickVoice = function (n)
    {
        var v = this.v, i;
        for (i = 0; i < NV; i++)
            if (!v[i].active)
                return v[i];

        var best = 1e9, pick = v[0];
        for (i = 0; i < NV; i++)
        {
            var score = v[i].g * v[i].peak * Math.exp(-v[i].age / (2 * this.sr));
            if (score < best)
            {
                best = score;
                pick = v[i];
            }
        }
        return pick;
    };

    Engine.prototype.noteOn = function (n, vel)
    {
        // The negated test also turns away a note that is not a number.
        if (!(n >= LO && n <= HI))
            return;

        var p = this.p, sr = this.sr, i, o;

        for (i = 0; i < NV; i++)
        {
            var old = this.v[i];
            if (old.active && old.note === n)
            {
                old.gT = 0;
                old.gk = 1 - Math.exp(-1 / (RE_PLUCK_T * sr));
                old.note = -2;
            }
        }

        var v = this.pickVoice(n);

        // Written so that a velocity that is not a number plays as the softest pluck.
        var vel01 = vel >= 0.01 ? Math.min(vel, 1) : 0.01;
        var vc = Math.pow(vel01, Math.pow(2, (0.5 - p.velCurve) * 2));
        var w = clamp((vc - 0.3) / 0.7 + (p.bright - 0.5) * 0.8, -0.3, 1.2);
        var quiet = vc < 0.3 ? 20 * Math.log10(Math.max(vc, 0.01) / 0.3) * 1.2 : 0;
        var f0 = p.tuneA * Math.pow(2, (n - 69) / 12);
        var ny = 0.45 * sr;
        var pb = 0.45 - 0.4 * p.pos;
        var depth = Math.min(1, 4 * p.pos);
        var lv = this.lv, oA = this.oA, oT = this.oT, oF = this.oF;
        var e0 = 0, e1 = 0;

        for (var k = 0; k < K; k++)
        {
            var kk = k + 1;
            this.partial(n, w, k, lv);
            var f = f0 * kk * lv[5];
            var u1 = this.rnd();
            var jit = (2 * u1 - 1) * p.vary * 2.5;

            var comb = 1;
            if (depth > 0)
                comb = Math.pow((Math.abs(Math.sin(Math.PI * kk * pb)) + 0.05) / (this.combAvg[k] + 0.05), depth);
            comb = clamp(comb, 0.03, 4);

            o = 2 * k;
            var d = lv[0] + quiet + jit;
            if (d < -120 || f >= ny)
                oA[o] = 0;
            else
            {
                var a0 = dbToLin(d);
                oA[o] = a0 * comb;
                oT[o] = lv[1] * p.decay;
                oF[o] = f;
                e0 += a0 * a0;
                e1 += oA[o] * oA[o];
            }

            var u2 = this.rnd();
            var u3 = this.rnd();

            o = 2 * k + 1;
            d = lv[2] + quiet + jit;
            var s = u2 < 0.5 ? -1 : 1;
            var fr = f + s * lv[4] * p.beat * (0.8 + 0.4 * u3);
            if (d < -120 || fr >= ny)
                oA[o] = 0;
            else
            {
                var a1 = dbToLin(d);
                oA[o] = a1 * comb;
                oT[o] = lv[3] * p.decay;
                oF[o] = fr;
                e0 += a1 * a1;
                e1 += oA[o] * oA[o];
            }
        }

        // The pluck position colours the pluck; it does not change its energy.
        var norm = e1 > 0 ? Math.sqrt(e0 / e1) : 1;

        v.cents = p.settle * 9 * clamp((74 - n) / 10, 0, 1) * Math.pow(vc, 1.5);
        var cf = Math.pow(2, v.cents / 1200);
        this.pan(n, v);

        var peak = 0;
        for (o = 0; o < NOSC; o++)
        {
            if (oA[o] === 0)
            {
                v.c[o] = 0;
                v.r2[o] = 0;
                v.y1[o] = 0;
                v.y2[o] = 0;
                v.env[o] = 0;
                continue;
            }
            var amp = oA[o] * norm;
            var wb = TWO_PI * oF[o] / sr;
            var wr = wb * cf;
            var r = Math.exp(-6.9 / (Math.max(oT[o], 0.02) * sr));
            v.wB[o] = wb;
            v.rr[o] = r;
            v.c[o] = 2 * r * Math.cos(wr);
            v.r2[o] = r * r;
            v.y1[o] = 0;
            v.y2[o] = -amp / r * Math.sin(wr);
            v.env[o] = amp;
            v.rb[o] = Math.pow(r, 128);
            peak += amp;
        }

        for (var q = this.symStart[n - LO]; q < this.symStart[n - LO + 1]; q++)
        {
            this.sy1[q] = 0;
            this.sy2[q] = 0;
        }

        v.note = n;
        v.active = true;
        v.held = true;
        v.g = 1;
        v.gT = 1;
        v.gk = 0;
        v.age = 0;
        v.peak = peak;

        // Lower strings make relatively less pluck noise.
        var nz = peak * dbToLin(clamp((n - 72) * 0.6, -12, 0));
        this.excLevel = Math.max(this.excLevel * this.excEnv, nz);
        this.excEnv = 1;
        this.nzEnv = 1;
        this.lastNote = n;
    };

    Engine.prototype.damp = function (v)
    {
        v.gT = 0;
        v.gk = 1 - Math.exp(-1 / (DAMP_T * this.sr));
    };

    Engine.prototype.noteOff = function (n)
    {
        var damping = this.p.damp >= 0.5 && !this.pedal;
        for (var i = 0; i < NV; i++)
        {
            var v = this.v[i];
            if (v.active && v.note === n && v.held)
            {
                v.held = false;
                if (damping)
                    this.damp(v);
            }
        }
    };

    Engine.prototype.sustain = function (on)
    {
        this.pedal = !!on;
        if (this.pedal || !(this.p.damp >= 0.5))
            return;
        for (var i = 0; i < NV; i++)
        {
            var v = this.v[i];
            if (v.active && !v.held && v.gT > 0)
                this.damp(v);
        }
    };

    Engine.prototype.panic = function ()
    {
        for (var i = 0; i < NV; i++)
            this.v[i].active = false;
        this.bs1.fill(0);
        this.bs2.fill(0);
        this.excEnv = 0;
        this.nzEnv = 0;
        this.sy1.fill(0);
        this.sy2.fill(0);
    };

    Engine.prototype.process = function (L, R, n)
    {
        var p = this.p, sr = this.sr;
        var mono = this.mono, vb = this.vb;
        var i, s, o;

        if ([p.tuneA, p.decay, p.width].join('|') !== this.symKey)
            this.buildSymp();

        for (s = 0; s < n; s++)
        {
            L[s] = 0;
            R[s] = 0;
            mono[s] = 0;
        }

        var settleK = Math.exp(-n / (SETTLE_T * sr));
        var envSteps = n / 128;
        var act = 0, osc = 0;

        for (i = 0; i < NV; i++)
        {
            var v = this.v[i];
            if (!v.active)
                continue;
            act++;

            var env = v.env;
            if (v.cents > SETTLE_FLOOR)
            {
                v.cents *= settleK;
                var cf = Math.pow(2, v.cents / 1200);
                for (o = 0; o < NOSC; o++)
                    if (env[o] !== 0)
                        v.c[o] = 2 * v.rr[o] * Math.cos(v.wB[o] * cf);
            }

            for (s = 0; s < n; s++)
                vb[s] = 0;

            var plain = v.gk === 0 && v.g === 1;
            var gT = v.gT, gk = v.gk;
            var live = 0;

            for (o = 0; o < NOSC; o++)
            {
                if (env[o] === 0)
                    continue;
                var c = v.c[o], r2 = v.r2[o], y1 = v.y1[o], y2 = v.y2[o], y;
                if (plain)
                {
                    for (s = 0; s < n; s++)
                    {
                        y = c * y1 - r2 * y2;
                        y2 = y1;
                        y1 = y;
                        vb[s] += y;
                    }
                }
                else
                {
                    var gg = v.g;
                    for (s = 0; s < n; s++)
                    {
                        gg = gg + (gT - gg) * gk;
                        y = c * y1 - r2 * y2;
                        y2 = y1;
                        y1 = y;
                        vb[s] += y * gg;
                    }
                }
                v.y1[o] = y1;
                v.y2[o] = y2;
                env[o] *= Math.pow(v.rb[o], envSteps);
                if (env[o] < OSC_FLOOR)
                    env[o] = 0;
                else
                    live++;
            }

            var panL = v.panL, panR = v.panR;
            for (s = 0; s < n; s++)
            {
                mono[s] += vb[s];
                L[s] += vb[s] * panL;
                R[s] += vb[s] * panR;
            }

            osc += live;

            if (gk !== 0)
            {
                var g = v.g;
                for (s = 0; s < n; s++)
                    g = g + (gT - g) * gk;
                v.g = g;
                if (g < FADE_FLOOR && gT === 0)
                    v.active = false;
            }

            v.age += n;

            if (live === 0)
                v.active = false;
        }

        this.runSymp(L, R, n);
        this.runExciter(L, R, n);

        var gain = 2 * p.vol * p.vol;
        for (s = 0; s < n; s++)
        {
            L[s] *= gain;
            R[s] *= gain;
        }

        this.nAct = act;
        this.nOsc = osc;
    };

    // The sympathetic bank, driven by the voices' mono sum; a sounding string's own
    // resonators get no drive.
    Engine.prototype.runSymp = function (L, R, n)
    {
        var mono = this.mono, sOn = this.sOn, symStart = this.symStart;
        var i, s, q;

        sOn.fill(1);
        for (i = 0; i < NV; i++)
        {
            var v = this.v[i];
            if (v.active && v.note >= LO)
                for (q = symStart[v.note - LO]; q < symStart[v.note - LO + 1]; q++)
                    sOn[q] = 0;
        }

        var mAbs = 0;
        for (s = 0; s < n; s++)
            mAbs = Math.max(mAbs, Math.abs(mono[s]));

        var gs = this.p.symp;
        if (!(gs > 0) || this.symN === 0)
            return;

        for (i = 0; i < this.symN; i++)
        {
            var gin = this.sg[i] * gs * sOn[i];
            var y1 = this.sy1[i], y2 = this.sy2[i];
            if ((gin === 0 || mAbs === 0) && Math.abs(y1) + Math.abs(y2) < SYM_FLOOR)
            {
                this.sy1[i] = 0;
                this.sy2[i] = 0;
                continue;
            }
            var c = this.sc[i], r2 = this.sr2[i], gl = this.sL[i], gr = this.sR[i];
            for (s = 0; s < n; s++)
            {
                var y = c * y1 - r2 * y2 + gin * mono[s];
                y2 = y1;
                y1 = y;
                L[s] += y * gl;
                R[s] += y * gr;
            }
            this.sy1[i] = y1;
            this.sy2[i] = y2;
        }
    };

    // Knock through the soundboard resonators, finger noise heard directly; both
    // centred. The resonators ring on after the exciter has fallen asleep.
    Engine.prototype.runExciter = function (L, R, n)
    {
        var p = this.p, sr = this.sr;
        var bc = this.bc, br2 = this.br2, bs1 = this.bs1, bs2 = this.bs2;
        var nb = BODY.length;
        var s, m, y, bsum;

        var dEx = Math.exp(-1 / (KNOCK_T * sr));
        var dNz = Math.exp(-1 / (EX_T * sr));
        var kLp = 1 - Math.exp(-TWO_PI * 1800 / sr);
        var kLp2 = 1 - Math.exp(-TWO_PI * 5000 / sr);
        var fk = FINGER_K * p.pluck;
        var bodyG = BODY_G * p.body;
        var pluckG = PLUCK_G * fk;
        var whiteG = WHITE_G * fk;
        var midG = MID_G * fk;

        if (this.excEnv > EXC_FLOOR || this.nzEnv > EXC_FLOOR)
        {
            for (s = 0; s < n; s++)
            {
                var u = this.rnd();
                var w0 = (2 * u - 1) * this.excLevel;
                var w = w0 * this.nzEnv;
                this.excLp += (w0 * this.excEnv - this.excLp) * kLp;
                this.excLp2 += (w - this.excLp2) * kLp2;
                this.excLp3 += (w - this.excLp3) * kLp;
                var drive = this.excLp * bodyG;
                bsum = 0;
                for (m = 0; m < nb; m++)
                {
                    y = bc[m] * bs1[m] - br2[m] * bs2[m] + drive;
                    bs2[m] = bs1[m];
                    bs1[m] = y;
                    bsum += y;
                }
                var out = bsum + this.excLp2 * pluckG + w * whiteG + this.excLp3 * midG;
                L[s] += out;
                R[s] += out;
                this.excEnv *= dEx;
                this.nzEnv *= dNz;
            }
        }
        else
        {
            for (s = 0; s < n; s++)
            {
                bsum = 0;
                for (m = 0; m < nb; m++)
                {
                    y = bc[m] * bs1[m] - br2[m] * bs2[m];
                    bs2[m] = bs1[m];
                    bs1[m] = y;
                    bsum += y;
                }
                L[s] += bsum;
                R[s] += bsum;
            }
        }
    };

    // The display values: summary counts, then the level of each string.
    Engine.prototype.getViz = function (o)
    {
        o[0] = this.nAct;
        o[1] = this.nOsc;
        o[2] = this.lastNote;
        o[3] = this.load;
        for (var i = 4; i < VIZ_SIZE; i++)
            o[i] = 0;
        for (var j = 0; j < NV; j++)
        {
            var v = this.v[j];
            if (!v.active || v.note < LO || v.note > HI)
                continue;
            var e = 0;
            for (var q = 0; q < NOSC; q++)
                e += v.env[q];
            var level = v.g * e;
            var slot = 8 + v.note - LO;
            if (level > o[slot])
                o[slot] = level;
        }
        return o;
    };

    return {
        PARAMS: PARAMS,
        K: K,
        NV: NV,
        LO: LO,
        HI: HI,
        BODY: BODY,
        VIZ_SIZE: VIZ_SIZE,
        clamp: clamp,
        Engine: Engine
    };
}

if (typeof module !== 'undefined') module.exports = tavloCore;
