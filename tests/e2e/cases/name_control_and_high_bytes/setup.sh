# The name holds every control byte and every byte from 127 up.
python3 -c 'import shutil; shutil.copy("text.txt", bytes(range(1, 32)) + bytes(range(127, 256)))'
