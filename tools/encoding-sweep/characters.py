# Writes characters.tsv beside it from the ICU the PC has (libicu72: Qt brings it), through ctypes:
# every assigned character from U+00A0 to U+FFFF with its category, scripts and case, and whether
# CLDR's exemplar characters of any locale hold it (closed over case). And decomposed.tsv beside it:
# each Latin letter of ASCII and combining mark that together are a letter of a living language's
# alphabet, as text in decomposed form writes it ("A" and a ring: "Å" pasted from a Mac), an
# exemplar letter whose canonical decomposition is that pair or an exemplar sequence of it.
# Run once, by hand:
#   python3 tools/encoding-sweep/characters.py > tools/encoding-sweep/characters.tsv
import ctypes, sys
uc = ctypes.CDLL("libicuuc.so.72"); i18n = ctypes.CDLL("libicui18n.so.72")
V = "_72"
def f(lib, name, res, *args):
    fn = getattr(lib, name + V); fn.restype = res; fn.argtypes = list(args); return fn
u_charType = f(uc, "u_charType", ctypes.c_int8, ctypes.c_int32)
u_tolower = f(uc, "u_tolower", ctypes.c_int32, ctypes.c_int32)
u_toupper = f(uc, "u_toupper", ctypes.c_int32, ctypes.c_int32)
st = ctypes.c_int
uscript_getScript = f(uc, "uscript_getScript", ctypes.c_int, ctypes.c_int32, ctypes.POINTER(st))
uscript_getShortName = f(uc, "uscript_getShortName", ctypes.c_char_p, ctypes.c_int)
uscript_getScriptExtensions = f(uc, "uscript_getScriptExtensions", ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_int), ctypes.c_int32, ctypes.POINTER(st))
u_hasBinaryProperty = f(uc, "u_hasBinaryProperty", ctypes.c_int8, ctypes.c_int32, ctypes.c_int)
uloc_countAvailable = f(uc, "uloc_countAvailable", ctypes.c_int32)
uloc_getAvailable = f(uc, "uloc_getAvailable", ctypes.c_char_p, ctypes.c_int32)
ulocdata_open = f(i18n, "ulocdata_open", ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(st))
ulocdata_close = f(i18n, "ulocdata_close", None, ctypes.c_void_p)
ulocdata_getExemplarSet = f(i18n, "ulocdata_getExemplarSet", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.POINTER(st))
uset_getItemCount = f(uc, "uset_getItemCount", ctypes.c_int32, ctypes.c_void_p)
uset_getItem = f(uc, "uset_getItem", ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(st))
uset_close = f(uc, "uset_close", None, ctypes.c_void_p)
u_getUnicodeVersion = f(uc, "u_getUnicodeVersion", None, ctypes.c_void_p)
CATS = ["Cn","Lu","Ll","Lt","Lm","Lo","Mn","Me","Mc","Nd","Nl","No","Zs","Zl","Zp","Cc","Cf","Co","Cs","Pd","Ps","Pe","Pc","Po","Sm","Sc","Sk","So","Pi","Pf"]
ex = {}
letters = set()  # the standard sets' letters and sequences
n = uloc_countAvailable()
for k in range(n):
    loc = uloc_getAvailable(k)
    s = st(0); d = ulocdata_open(loc, ctypes.byref(s))
    if s.value > 0: continue
    for kind, options, value in ((0, 4, 1), (3, 0, 2)):  # the standard set closed over case; punctuation
      s = st(0)
      us = ulocdata_getExemplarSet(d, None, options, kind, ctypes.byref(s))
      if s.value <= 0 and us:
          for it in range(uset_getItemCount(us)):
              a = ctypes.c_int32(); b = ctypes.c_int32(); buf = (ctypes.c_uint16 * 64)(); s2 = st(0)
              ln = uset_getItem(us, it, ctypes.byref(a), ctypes.byref(b), buf, 64, ctypes.byref(s2))
              if ln == 0:
                  for cp in range(a.value, b.value + 1): ex[cp] = min(ex.get(cp, value), value)
                  if value == 1: letters.update(chr(cp) for cp in range(a.value, b.value + 1))
              else:
                  t = bytes(buf)[:2*ln].decode("utf-16-le", "replace")
                  if value == 1: letters.add(t)
                  for ch in t: ex[ord(ch)] = min(ex.get(ord(ch), value), value)
          uset_close(us)
    ulocdata_close(d)
# The combining marks those letters decompose into (text in decomposed form holds them after its
# letters: "Škoda" pasted from a Mac).
import unicodedata
for cp in [c for c, value in ex.items() if value == 1]:
    for ch in unicodedata.normalize("NFD", chr(cp))[1:]:
        if unicodedata.category(ch).startswith("M"): ex[ord(ch)] = min(ex.get(ord(ch), 3), 3)
v = (ctypes.c_uint8 * 4)(); u_getUnicodeVersion(v)
print("# Made once from ICU %d (Unicode %d.%d), CLDR's locales: %d; by tools/encoding-sweep/characters.py." % (72, v[0], v[1], n))
print("# code point\tgeneral category\tscripts (ICU's extensions)\tsmall\tcapital\tCLDR's exemplars: 1 a letter of a living language's alphabet, 2 its punctuation, 3 a mark such letters decompose into\tcase (ICU's Lowercase s, Uppercase c)")
for cp in range(0xA0, 0x10000):
    c = CATS[u_charType(cp)]
    if c in ("Cn", "Cs", "Co"): continue
    s = st(0); arr = (ctypes.c_int * 32)(); m = uscript_getScriptExtensions(cp, arr, 32, ctypes.byref(s))
    sc = " ".join(sorted(uscript_getShortName(arr[j]).decode() for j in range(m)))
    lo = u_tolower(cp); up = u_toupper(cp)
    case = "s" if u_hasBinaryProperty(cp, 22) else "c" if u_hasBinaryProperty(cp, 30) else ""  # Lowercase, Uppercase
    print("%04X\t%s\t%s\t%s\t%s\t%d\t%s" % (cp, c, sc, "%04X" % lo if lo != cp else "", "%04X" % up if up != cp else "", ex.get(cp, 0), case))
pairs = set()
for t in letters:
    for form in {unicodedata.normalize("NFD", t), t}:
        if len(form) == 2 and form[0].isascii() and form[0].isalpha() and unicodedata.category(form[1]).startswith("M"):
            pairs.add((form[0], ord(form[1]), unicodedata.normalize("NFC", form)))
import os
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "decomposed.tsv"), "w", encoding="utf-8") as out:
    out.write("# Made once from ICU 72's CLDR exemplars by tools/encoding-sweep/characters.py.\n")
    out.write("# letter\tcombining mark\tthe letter they write\n")
    for base, mark, letter in sorted(pairs):
        out.write("%s\t%04X\t%s\n" % (base, mark, letter))
