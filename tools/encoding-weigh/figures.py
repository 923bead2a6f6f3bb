#!/usr/bin/env python3
"""Puts the results of encoding-weigh runs side by side as Markdown tables.

    figures.py LABEL=results.tsv [LABEL=results.tsv ...] > figures.md
"""
import sys


def read(path):
    rows = {"words": {}, "invoices": {}, "pastes": {}, "example": {}, "beside": {}}
    with open(path, encoding="utf-8") as f:
        for line in f:
            cells = line.rstrip("\n").split("\t")
            if cells[0] in ("words", "invoices"):
                rows[cells[0]][tuple(cells[1:4])] = cells[4:]
            elif cells[0] == "example":
                rows["example"][tuple(cells[1:3])] = cells[3]
            elif cells[0] == "pastes-beside":
                rows["beside"].setdefault(cells[1], []).append((int(cells[3]), cells[2]))
            elif cells[0] == "pastes":
                rows["pastes"][tuple(cells[1:3])] = cells[3:]
    return rows


def pct(value):
    return "–" if value is None else f"{float(value):.2f}"


def main():
    runs = []
    for arg in sys.argv[1:]:
        label, _, path = arg.partition("=")
        runs.append((label, read(path)))
    labels = [label for label, _ in runs]
    keys = []
    for _, r in runs:
        for k in list(r["words"]) + list(r["invoices"]):
            if k not in keys:
                keys.append(k)

    print("### Honest words and invoice-like texts refused (%)\n")
    print("Words: share of the language's word frequency refused, each word alone between spaces in a "
          "field. Texts: share of 1 000 invoice-like texts refused.\n")
    head = ["lang", "case", "encoding"] + [f"words {l}" for l in labels] + [f"texts {l}" for l in labels]
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for k in keys:
        cells = list(k)
        cells += [pct(r["words"][k][0]) if k in r["words"] else "–" for _, r in runs]
        cells += [pct(r["invoices"][k][0]) if k in r["invoices"] else "–" for _, r in runs]
        print("| " + " | ".join(cells) + " |")

    for label, r in runs:
        refused = [v for v in r["words"].values() if float(v[0]) > 0]
        single = [v for v in refused if float(v[1]) < float(v[0])]
        if refused:
            print(f"- {label}: " + ("every honest word refused is offered both readings"
                                    if not single else f"{len(single)} rows hold words refused with one reading only"))

    print("\n### Commonest words refused (Title and UPPER; lower refused none)\n")
    for label, r in runs:
        print(f"- **{label}**:")
        for k, v in r["words"].items():
            if float(v[0]) > 0 and k[1] != "lower" and len(v) > 5 and v[5]:
                print(f"  - {k[0]} {k[1]} {k[2]}: {float(v[0]):.3f} % ({v[2]} of {v[3]} forms): "
                      + " ".join(v[5].split()[:10]))

    ekeys = []
    for _, r in runs:
        for k in r["example"]:
            if k not in ekeys:
                ekeys.append(k)
    if ekeys:
        print("\n### Texts of the issue (honest text; a paste in brackets is in UTF-8)\n")
        head = ["encoding", "text"] + labels
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for k in ekeys:
            print("| " + " | ".join(list(k) + [r["example"].get(k, "–") for _, r in runs]) + " |")

    print("\n### Pastes sent garbled (not refused)\n")
    print("Characters of the paste set sent in at least one context / characters of the set "
          "(placements sent / placements tried).\n")
    pkeys = []
    for _, r in runs:
        for k in r["pastes"]:
            if k not in pkeys:
                pkeys.append(k)
    head = ["encoding", "kind"] + labels
    print("| " + " | ".join(head) + " |")
    print("|" + "---|" * len(head))
    for k in pkeys:
        cells = list(k)
        for _, r in runs:
            v = r["pastes"].get(k)
            cells.append("–" if v is None else f"{v[0]} / {v[1]} ({v[2]} / {v[3]})")
        print("| " + " | ".join(cells) + " |")
    print()
    for label, r in runs:
        print(f"- **{label}**:")
        for k, v in r["pastes"].items():
            if v[0] != "0":
                examples = [e for e in v[5].split("; ")][:6] if len(v) > 5 else []
                print(f"  - {k[0]} {k[1]}: {v[0]} sent; scripts {v[4]}; e.g. " + "; ".join(examples))
        for encoding, counts in r["beside"].items():
            top = sorted(counts, reverse=True)[:8]
            print(f"  - {encoding}, placements sent by kind of paste and neighbours (before | after): "
                  + "; ".join(f"{what} {n}" for n, what in top))


if __name__ == "__main__":
    main()
