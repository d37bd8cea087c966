# 12345 occurrences of one word, one per line, then two rare words: the
# top count has five digits, so the first chart row fills all 80 columns.
yes a | head -n 12345 > many.txt
printf 'bb cc\n' >> many.txt
