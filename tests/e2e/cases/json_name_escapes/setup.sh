# The name holds the two characters JSON escapes among the printable ones,
# the four bytes the console writes as controls, other controls and high
# bytes; the words hold controls and high bytes too.
python3 -c '
name = b"say \"hi\"\t\\ \x07\x08\n\r\x1b\x7f\x82\xff.txt"
with open(name, "wb") as f:
    f.write(b"A bell\x07rings and a back\x08space, an \x1bescape, caf\x82 and \xffend. Bell\x07rings.\n")
'
