#!/usr/bin/env python3
"""Independent reference for the analysis report, in exact rational arithmetic.

Every extended-precision operation is done exactly with fractions.Fraction and rounded to a
64-bit mantissa (ties to even), every stored quantity to a 53-bit double; exp and ln are taken
to 60 digits with decimal and rounded the same way. Reads a study table, prints the report.

    reference_report.py FILE [--random-effects]
    reference_report.py --probability-table   (writes tests/analysis/golden/probability-values.txt)
"""
import decimal
import math
import sys
from fractions import Fraction as F

decimal.getcontext().prec = 60


def round_bits(q, bits):
    q = F(q)
    if q == 0:
        return F(0)
    sign = -1 if q < 0 else 1
    a = abs(q)
    e = a.numerator.bit_length() - a.denominator.bit_length()
    if F(2) ** e > a:
        e -= 1
    if bits == 53:
        e = max(e, -1022)  # subnormal doubles share the exponent of the smallest normal
    scale = F(2) ** (e - bits + 1)
    m = a / scale
    n = m.numerator // m.denominator
    rest = m - n
    if rest > F(1, 2) or (rest == F(1, 2) and n % 2 == 1):
        n += 1
    return sign * n * scale


def X(q):
    """An extended-precision result."""
    return round_bits(q, 64)


def D(q):
    """A value stored as a double."""
    r = round_bits(q, 53)
    if abs(r) > F(2) ** 1024 - F(2) ** 971:
        raise OverflowError("overflow")
    return r


def lit(text):
    """A double literal of the source."""
    return D(F(text))


def dec(q):
    return decimal.Decimal(q.numerator) / decimal.Decimal(q.denominator)


def xexp(q):
    return X(F(dec(q).exp()))


def xln(q):
    if q <= 0:
        raise ArithmeticError("ln of non-positive")
    return X(F(dec(q).ln()))


def xsqrt(q):
    if q < 0:
        raise ArithmeticError("sqrt of negative")
    return X(F(dec(q).sqrt()))


def xdiv(a, b):
    if b == 0:
        raise ZeroDivisionError("division by zero")
    return X(F(a) / F(b))


def rint(q):
    n = math.floor(q)
    rest = q - n
    if rest > F(1, 2) or (rest == F(1, 2) and n % 2 == 1):
        n += 1
    return n


TWO_PI = X(F("6.283185307179586477"))
SQRT_TWO_PI = X(F("2.50662827465"))


def normal_lower_tail(x):
    t = D(xdiv(1, X(1 + X(lit("0.2316419") * abs(x)))))
    c = D(xdiv(1, xsqrt(TWO_PI)))
    poly = X(lit("-1.821255978") + X(t * lit("1.330274429")))
    poly = X(lit("1.781477937") + X(t * poly))
    poly = X(lit("-0.356563782") + X(t * poly))
    poly = X(lit("0.31938153") + X(t * poly))
    q = D(X(X(X(c * xexp(xdiv(-X(x * x), 2))) * t) * poly))
    d = D(X(F(1, 2) - q))
    return D(X(F(1, 2) + d)) if x >= 0 else D(X(F(1, 2) - d))


def normal_quantile(p):
    if p == F(1, 2):
        return F(0)
    tail = p if p < F(1, 2) else X(1 - p)
    t = D(xsqrt(xln(xdiv(1, X(tail * tail)))))
    num = D(X(X(X(X(lit("0.010328") * t) + lit("0.802853")) * t) + lit("2.515517")))
    den = X(X(X(X(lit("0.001308") * t) + lit("0.189269")) * t) + lit("1.432788"))
    den = D(X(X(den * t) + 1))
    r = D(X(t - xdiv(num, den)))
    return r if p < F(1, 2) else -r


def normal_two_tailed(x):
    return D(X(2 * X(1 - normal_lower_tail(abs(x)))))


def log_gamma(x):
    coefficients = ["76.18009173", "-86.50532033", "24.01409822", "-1.231739516",
                    "0.00120858003", "-0.00000536382"]
    y = D(X(x - 1))
    tmp = D(X(y + lit("5.5")))
    tmp = D(X(X(X(y + F(1, 2)) * xln(tmp)) - tmp))
    ser = F(1)
    for c in coefficients:
        y = D(X(y + 1))
        ser = D(X(ser + xdiv(lit(c), y)))
    return D(X(tmp + xln(X(SQRT_TWO_PI * ser))))


def betacf(a, b, x):
    am, bm, az = F(1), F(1), F(1)
    qab = D(X(a + b))
    qap = D(X(a + 1))
    qam = D(X(a - 1))
    bz = D(X(1 - xdiv(X(qab * x), qap)))
    for m in range(1, 101):
        em = F(m)
        tem = D(X(em + em))
        d = D(xdiv(X(X(em * X(b - em)) * x), X(X(qam + tem) * X(a + tem))))
        ap = D(X(az + X(d * am)))
        bp = D(X(bz + X(d * bm)))
        d = D(xdiv(X(X(-X(a + em) * X(qab + em)) * x), X(X(a + tem) * X(qap + tem))))
        app = D(X(ap + X(d * az)))
        bpp = D(X(bp + X(d * bz)))
        aold = az
        am = D(xdiv(ap, bpp))
        bm = D(xdiv(bp, bpp))
        az = D(xdiv(app, bpp))
        bz = F(1)
        if abs(X(az - aold)) < X(lit("3.0e-7") * abs(az)):
            return az
    print("pause in BETACF", file=sys.stderr)
    return az


def betai(a, b, x):
    bt = F(0)
    if x != 0 and x != 1:
        s = X(X(log_gamma(D(X(a + b))) - log_gamma(a)) - log_gamma(b))
        s = X(X(s + X(a * xln(x))) + X(b * xln(X(1 - x))))
        bt = D(xexp(s))
    if x < xdiv(X(a + 1), X(X(a + b) + 2)):
        return D(xdiv(X(bt * betacf(a, b, x)), a))
    return D(X(1 - xdiv(X(bt * betacf(b, a, D(X(1 - x)))), b)))


def t_two_tailed(t, nu):
    if t == 0 or nu <= 0:
        return F(1)
    return betai(D(xdiv(nu, 2)), F(1, 2), D(xdiv(nu, X(nu + X(t * t)))))


def t_quantile(p, nu):
    if p >= 1:
        return F(0)
    z = abs(normal_quantile(D(xdiv(p, 2))))
    s = D(X(z * z))
    g1 = D(xdiv(X(X(s + 1) * z), 4))
    g2 = D(xdiv(X(X(X(X(X(5 * s) + 16) * s) + 3) * z), 96))
    g3 = D(xdiv(X(X(X(X(X(X(X(3 * s) + 19) * s) + 17) * s) - 5) * z), 384))
    g4 = X(X(X(X(X(X(X(79 * s) + 77) * s) + 1482) * s) - 1920) * s)
    g4 = D(xdiv(X(X(g4 - 945) * z), 92160))
    nu2 = X(nu * nu)
    nu3 = X(nu2 * nu)
    nu4 = X(nu3 * nu)
    t0 = X(X(X(X(z + xdiv(g1, nu)) + xdiv(g2, nu2)) + xdiv(g3, nu3)) + xdiv(g4, nu4))
    t0 = D(t0)
    t = t0
    h = D(X(5 * t0))
    while True:
        if t_two_tailed(t, nu) >= p:
            t = D(X(t + h))
        else:
            t = D(X(t - h))
            if t < 0:
                t = F(0)
        h = D(xdiv(h, 2))
        if h < lit("0.0001"):
            return t


def f(value, decimals):
    """'%1.<decimals>f' of an exact double value, ties to even."""
    scaled = value * 10 ** decimals
    n = rint(scaled)
    sign = "-" if n < 0 else ""  # a value printing as zero has no sign
    n = abs(n)
    digits = str(n).rjust(decimals + 1, "0")
    return sign + digits[:-decimals] + "." + digits[-decimals:]


def load(path):
    with open(path, "rb") as handle:
        text = handle.read().decode("latin-1")
    lines = text.replace("\r\n", "\n").replace("\r", "\n").split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    body = text[text.index("\n") + 1:] if "\n" in text else ""
    tokens = body.split()
    studies = []
    for i in range(len(lines) - 1):
        studies.append((D(F(tokens[2 * i])), D(F(tokens[2 * i + 1]))))
    return studies


ALPHA = lit("0.05")
MAX_ITERATIONS = 10000  # the iterations give up here, or when a value repeats one of the
CYCLE_MEMORY = 16       # last 16 values they started from


def fixed_effects(path, studies, out):
    n = len(studies)
    y = [s[0] for s in studies]
    w = [D(xdiv(1, s[1])) for s in studies]
    out += [path, "%d studies" % n, "", "Fixed-Effects Model", "-" * 19]
    W = S2 = SWY = F(0)
    for wi, yi in zip(w, y):
        W = D(X(W + wi))
        S2 = D(X(S2 + X(wi * wi)))
        SWY = D(X(SWY + X(wi * yi)))
    M = D(xdiv(SWY, W))
    V = D(xdiv(1, W))
    t = D(xdiv(M, xsqrt(V)))
    out += ["Grand Mean = " + f(M, 8), "Grand Variance = " + f(V, 8), "",
            "Tests for difference from zero", "  t-score = " + f(t, 8),
            "  Prob(Normal) = " + f(normal_two_tailed(t), 8),
            "  Prob(t) = " + f(t_two_tailed(t, F(n - 1)), 8), "", "Basic FailSafe Numbers"]
    SZ = F(0)
    for wi, yi in zip(w, y):
        SZ = D(X(SZ + xdiv(yi, xsqrt(xdiv(1, wi)))))
    z = normal_quantile(ALPHA)
    z2 = X(z * z)
    nr = D(X(xdiv(X(SZ * SZ), z2) - n))
    swy2 = X(SWY * SWY)
    nn = D(X(X(xdiv(swy2, z2) - W) * xdiv(n, W)))
    ta = t_quantile(ALPHA, F(n))
    nt = D(X(X(xdiv(swy2, X(ta * ta)) - W) * xdiv(n, W)))
    a = f(ALPHA, 3)
    out += ["  Rosenthal (%s) = %s" % (a, f(max(nr, 0), 8)),
            "  Dashwick Normal (%s) = %s" % (a, f(max(nn, 0), 8)),
            "  Dashwick t-N1 (%s) = %s" % (a, f(max(nt, 0), 8))]
    E = F(1)
    c = 0
    recent = []
    while True:
        c += 1
        recent = (recent + [E])[-CYCLE_MEMORY:]
        nu = D(X(X(n + E) - 1))
        ta = t_quantile(ALPHA, nu)
        new = D(X(X(xdiv(swy2, X(ta * ta)) - W) * xdiv(n, W)))
        if rint(new) == rint(X(X(nu + 1) - n)):
            out.append("  Dashwick t-N+ (%s) = %s  [%d iterations]" % (a, f(max(new, 0), 8), c))
            break
        if c >= MAX_ITERATIONS or new in recent:
            out.append("  Dashwick t-N+ (%s) does not settle  [%d iterations]" % (a, c))
            break
        E = new
    out.append("")
    return W, S2, M, w, y


def heterogeneity(w, y, mean):
    Q = F(0)
    for wi, yi in zip(w, y):
        d = X(yi - mean)
        Q = D(X(Q + X(wi * X(d * d))))
    return Q


def weighted(studies, y, tau2):
    Ws = SWYs = F(0)
    for (yi, vi) in studies:
        wi = D(xdiv(1, X(vi + tau2)))
        Ws = D(X(Ws + wi))
        SWYs = D(X(SWYs + X(yi * wi)))
    return Ws, SWYs


def random_effects(studies, W, S2, M, w, y, out):
    n = len(studies)
    out += ["Random-Effects Model", "-" * 20]
    if n < 2:
        out += ["s2pooled not defined for a single study", ""]
        return
    Q = heterogeneity(w, y, M)
    tau2 = D(xdiv(X(Q - (n - 1)), X(W - xdiv(S2, W))))
    if not tau2 > 0:
        out += ["s2pooled equal to zero", ""]
        return
    Ws, SWYs = weighted(studies, y, tau2)
    Mr = D(xdiv(SWYs, Ws))
    Vr = D(xdiv(1, Ws))
    t = D(xdiv(Mr, xsqrt(Vr)))
    out += ["Grand Mean = " + f(Mr, 8), "Grand Variance = " + f(Vr, 8),
            "Tests for difference from zero", "  t-score = " + f(t, 8),
            "  Prob(Normal) = " + f(normal_two_tailed(t), 8),
            "  Prob(t) = " + f(t_two_tailed(t, F(n - 1)), 8), "",
            "Random Effects FailSafe Numbers"]
    a = f(ALPHA, 3)
    ta = t_quantile(ALPHA, F(n))
    N = max(D(X(xdiv(X(SWYs * SWYs), X(ta * ta)) - Ws)), F(0))
    c = 0
    recent = []
    while True:
        c += 1
        recent = (recent + [N])[-CYCLE_MEMORY:]
        mp = D(xdiv(X(W * M), X(W + N)))
        Qp = heterogeneity(w, y, mp)
        Qp = D(X(Qp + X(X(mp * mp) * N)))
        A2 = D(X(N * N))
        t2 = D(xdiv(X(Qp - n), X(X(W + N) - xdiv(X(S2 + A2), X(W + N)))))
        if t2 <= 0:
            out.append("  Dashwick t-N1 (%s) collapses to fixed-effects model" % a)
            break
        Wss, SWYss = weighted(studies, y, t2)
        ta = t_quantile(ALPHA, F(n))
        new = D(X(xdiv(X(SWYss * SWYss), X(ta * ta)) - Wss))
        if rint(new) == rint(N):
            value = max(D(X(xdiv(n, W) * N)), F(0))
            out.append("  Dashwick t-N1 (%s) = %s  [%d iterations]" % (a, f(value, 8), c))
            break
        if c >= MAX_ITERATIONS or new in recent:
            out.append("  Dashwick t-N1 (%s) does not settle  [%d iterations]" % (a, c))
            break
        N = new
    ta = t_quantile(ALPHA, F(n))
    E = max(D(X(xdiv(X(SWYs * SWYs), X(ta * ta)) - Ws)), F(0))
    c = 0
    recent = []
    while True:
        c += 1
        recent = (recent + [E])[-CYCLE_MEMORY:]
        mp = D(xdiv(X(W * M), X(W + E)))
        Qp = heterogeneity(w, y, mp)
        k = rint(xdiv(X(n * E), W))
        A2 = F(0)
        avg = xdiv(W, n)
        for _ in range(max(k, 0)):
            Qp = D(X(Qp + X(X(mp * mp) * avg)))
            A2 = D(X(A2 + X(avg * avg)))
        t2 = D(xdiv(X(Qp - (n - 1 + k)), X(X(W + E) - xdiv(X(S2 + A2), X(W + E)))))
        if t2 <= 0:
            out.append("  Dashwick t-N+ (%s) collapses to fixed-effects model  [%d iterations]"
                       % (a, c))
            break
        Wss, SWYss = weighted(studies, y, t2)
        ta = t_quantile(ALPHA, F(n - 1 + k))
        new = D(X(xdiv(X(SWYss * SWYss), X(ta * ta)) - Wss))
        if rint(xdiv(X(n * new), W)) == k:
            value = max(D(X(xdiv(n, W) * E)), F(0))
            out.append("  Dashwick t-N+ (%s) = %s  [%d iterations]" % (a, f(value, 8), c))
            break
        if c >= MAX_ITERATIONS or new in recent:
            out.append("  Dashwick t-N+ (%s) does not settle  [%d iterations]" % (a, c))
            break
        E = new
    out.append("")


# Arguments of the probability table (tests/analysis/golden/probability-values.txt), which the
# unit tests compare bit for bit with the engine on every platform.
PROBABILITY_TABLE = [
    ("NormalLowerTail", ["-3", "-1.5", "-0.5", "0", "0.3", "1", "1.96", "2.5", "4"]),
    ("NormalQuantile", ["0.001", "0.025", "0.05", "0.2", "0.5", "0.7", "0.95"]),
    ("NormalTwoTailed", ["-2.2", "0", "0.5", "1.96", "3.1"]),
    ("TTwoTailed", ["1.5 1", "2.2 10", "0.7 3.5", "-4 100", "2 10000", "3 12.37", "0 5", "2 0"]),
    ("TQuantile", ["0.05 1", "0.05 2", "0.05 7.5", "0.05 10", "0.05 12.37", "0.05 30",
                   "0.05 1000", "0.01 20", "1 5"]),
    ("BETAI", ["2 3 0.4", "0.5 0.5 0.1", "5 0.5 0.9", "30 0.5 0.97"]),
    ("LogGamma", ["0.5", "1", "2.5", "5", "12.37", "1000"]),
]

FUNCTIONS = {
    "NormalLowerTail": normal_lower_tail, "NormalQuantile": normal_quantile,
    "NormalTwoTailed": normal_two_tailed, "TTwoTailed": t_two_tailed, "TQuantile": t_quantile,
    "BETAI": betai, "LogGamma": log_gamma,
}


def probability_table():
    print("# Written by tests/analysis/reference_report.py --probability-table (exact rational")
    print("# emulation of the extended-precision steps). The engine must give every bit.")
    for name, argument_lists in PROBABILITY_TABLE:
        for arguments in argument_lists:
            values = [D(F(a)) for a in arguments.split()]
            print("%s %s %s" % (name, arguments, float(FUNCTIONS[name](*values)).hex()))


def main():
    if sys.argv[1] == "--probability-table":
        probability_table()
        return
    path = sys.argv[1]
    studies = load(path)
    out = []
    W, S2, M, w, y = fixed_effects(path, studies, out)
    if "--random-effects" in sys.argv[2:]:
        random_effects(studies, W, S2, M, w, y, out)
    sys.stdout.write("".join(line + "\n" for line in out))


if __name__ == "__main__":
    main()
