# The same text under a name in UTF-8, one in Latin-1 (code page 437's
# glyphs) and one of ASCII with an escape (UTF-8 too, the escape as \u001b).
python3 -c '
text = b"Names as they are given, as far as they are text.\n"
for name in ("Ünïcødé.txt".encode(), "r\xe9sum\xe9.txt".encode("latin-1"), b"esc\x1b[1m.txt"):
    with open(name, "wb") as f:
        f.write(text)
'
