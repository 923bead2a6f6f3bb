# Writes decomposed.tsv beside it: each Latin letter of ASCII and combining mark that together are
# a letter of a living language's alphabet, as text in decomposed form writes it ("A" and a ring:
# "Å" pasted from a Mac): a letter of CLDR's exemplar characters of any locale (closed over case)
# whose canonical decomposition is that pair, or an exemplar sequence of that pair. From the ICU
# the PC has (libicu72), through ctypes. Run once, by hand:
#   python3 tools/encoding-sweep/decomposed.py > tools/encoding-sweep/decomposed.tsv
import ctypes, unicodedata
uc = ctypes.CDLL("libicuuc.so.72"); i18n = ctypes.CDLL("libicui18n.so.72")
def f(lib, name, res, *args):
    fn = getattr(lib, name + "_72"); fn.restype = res; fn.argtypes = list(args); return fn
st = ctypes.c_int
uloc_countAvailable = f(uc, "uloc_countAvailable", ctypes.c_int32)
uloc_getAvailable = f(uc, "uloc_getAvailable", ctypes.c_char_p, ctypes.c_int32)
ulocdata_open = f(i18n, "ulocdata_open", ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(st))
ulocdata_close = f(i18n, "ulocdata_close", None, ctypes.c_void_p)
ulocdata_getExemplarSet = f(i18n, "ulocdata_getExemplarSet", ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_int, ctypes.POINTER(st))
uset_getItemCount = f(uc, "uset_getItemCount", ctypes.c_int32, ctypes.c_void_p)
uset_getItem = f(uc, "uset_getItem", ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32), ctypes.POINTER(ctypes.c_int32), ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(st))
uset_close = f(uc, "uset_close", None, ctypes.c_void_p)
texts = set()
for k in range(uloc_countAvailable()):
    s = st(0); d = ulocdata_open(uloc_getAvailable(k), ctypes.byref(s))
    if s.value > 0: continue
    s = st(0); us = ulocdata_getExemplarSet(d, None, 4, 0, ctypes.byref(s))  # the standard set closed over case
    if s.value <= 0 and us:
        for it in range(uset_getItemCount(us)):
            a = ctypes.c_int32(); b = ctypes.c_int32(); buf = (ctypes.c_uint16 * 64)(); s2 = st(0)
            ln = uset_getItem(us, it, ctypes.byref(a), ctypes.byref(b), buf, 64, ctypes.byref(s2))
            if ln == 0:
                texts.update(chr(cp) for cp in range(a.value, b.value + 1))
            else:
                texts.add(bytes(buf)[:2*ln].decode("utf-16-le", "replace"))
        uset_close(us)
    ulocdata_close(d)
pairs = set()
for t in texts:
    for form in {unicodedata.normalize("NFD", t), t}:
        if len(form) == 2 and form[0].isascii() and form[0].isalpha() and unicodedata.category(form[1]).startswith("M"):
            pairs.add((form[0], ord(form[1]), unicodedata.normalize("NFC", form)))
print("# Made once from ICU 72's CLDR exemplars by tools/encoding-sweep/decomposed.py.")
print("# letter\tcombining mark\tthe letter they write")
for base, mark, letter in sorted(pairs):
    print("%s\t%04X\t%s" % (base, mark, letter))
