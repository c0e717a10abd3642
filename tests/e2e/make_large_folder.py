#!/usr/bin/env python3
"""Makes a folder of COUNT empty files (00000.txt ...) for the large-listing test, natively:
through Wine each file would cost a round trip to its server. Kept between runs once whole.
usage: make_large_folder.py FOLDER COUNT"""
import os
import sys

folder, count = sys.argv[1], int(sys.argv[2])
os.makedirs(folder, exist_ok=True)
last = os.path.join(folder, "%05d.txt" % (count - 1))
if not os.path.exists(last):
    for i in range(count):
        open(os.path.join(folder, "%05d.txt" % i), "wb").close()
