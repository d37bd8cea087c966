# A 300-byte name that leads to a text file; its first 255 bytes name
# a binary file, which must not be the one analysed.
n120=$(printf 'n%.0s' $(seq 120))
mkdir -p "$n120/$n120"
cp text.txt "$n120/$n120/$(printf 'f%.0s' $(seq 58))"
cp nontext.bin "$n120/$n120/$(printf 'f%.0s' $(seq 13))"
