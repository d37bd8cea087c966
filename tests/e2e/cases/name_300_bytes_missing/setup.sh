# Only the file named by the first 255 bytes of the 300-byte name exists.
n120=$(printf 'n%.0s' $(seq 120))
mkdir -p "$n120/$n120"
cp text.txt "$n120/$n120/$(printf 'f%.0s' $(seq 13))"
