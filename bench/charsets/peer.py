# The peer of charsets.tl: the same text, each character classified after
# looking up its Unicode name.  Prints the same lines and, last, the
# seconds the classification took.
import time
import unicodedata

sample = ("Plain ASCII text, with digits 0123456789. "
          "Café crème, naïve façade, Ångström; "
          "Съешь же ещё этих мягких булок. "
          "いろはにほへと ちりぬるを カタカナ "
          "漢字文化圈的文字处理 "
          "한국어 텍스트 "
          "\U0001F600\U0001F680\U00010348" "\n")
copies = 10000000 // len(sample.encode("utf-8"))
text = sample * copies
start = time.monotonic()
counts = [0, 0, 0]
name = unicodedata.name
for ch in text:
    name(ch, "")
    o = ord(ch)
    counts[0 if o < 128 else 1 if o < 256 else 2] += 1
found = [n for n, k in zip(("ascii", "iso-8859-1", "unicode"), counts) if k]
elapsed = time.monotonic() - start
print("ascii %d\niso-8859-1 %d\nunicode %d\n(%s)" % (counts[0], counts[1], counts[2], " ".join(found)))
print("%.3f" % elapsed)
