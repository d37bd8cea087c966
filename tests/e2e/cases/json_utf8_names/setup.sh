# A name in UTF-8 comes back as given; words of a UTF-8 text read with -e
# too, but for one whose first 29 bytes end inside a character (its glyphs).
python3 -c '
text = "Ünïcødé text: naïve café, naïve CAFÉ. " + "ß" * 20 + "\n"
with open("Ünïcødé.txt", "w", encoding="utf-8") as f:
    f.write(text)
'
