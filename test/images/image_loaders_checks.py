#!/usr/bin/python3
"""Image geometry and the PNG, JPEG and TIFF loaders in batch: displayed
sizes from `:width', `:height', `:max-width', `:max-height', `:scale' and
`:rotation' with the messages of bad values; `image-transforms-p' on the
batch frame; sizes and metadata of files that ImageMagick makes, judged
by `identify' and `tiffinfo'; and damaged files that leave a placeholder
and the run alive, each with its message.

Usage: image_loaders_checks.py TOLVA
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402

tc.setup(sys.argv[1])

# The messages logged since the last call, one string a line.
# Image files are found along `x-bitmap-file-path': here, the fixtures.
PRELUDE = r'''
(setq text-quoting-style 'grave)
(setq x-bitmap-file-path (list default-directory))
(defvar log-start 0)
(defun new-messages ()
  (save-current-buffer
    (set-buffer "*Messages*")
    (let ((lines nil))
      (goto-char log-start)
      (while (< (point) (point-max))
        (let ((b (point)))
          (end-of-line)
          (setq lines (cons (buffer-substring b (point)) lines))
          (if (< (point) (point-max)) (forward-char 1))))
      (setq log-start (point-max))
      (nreverse lines))))
(defun string-prefix-p (prefix s)
  (and (stringp s) (<= (length prefix) (length s))
       (equal prefix (substring s 0 (length prefix)))))
(save-current-buffer
  (set-buffer (get-buffer-create "*Messages*"))
  (setq log-start (point-max)))
(defun q200 (&rest props)
  (append (list 'image :type 'pbm :data (concat "P4 200 50\n" (make-string 1250 0))) props))
(defun q30 (&rest props)
  (append (list 'image :type 'pbm :data (concat "P4 30 10\n" (make-string 40 0))) props))
(defun show (x) (prin1 x) (terpri))
(defun file-bytes (file)
  (save-current-buffer
    (set-buffer (get-buffer-create " bytes"))
    (erase-buffer)
    (set-buffer-multibyte nil)
    (let ((coding-system-for-read 'no-conversion))
      (insert-file-contents file))
    (buffer-string)))
'''


def lines_of(expr, cwd=None):
    rc, out, err = tc.run(expr, prelude=PRELUDE, cwd=cwd)
    return out.split('\n')[:-1]


# ---- Geometry: sizes and the messages of bad values ----

out = lines_of(r'''
(dolist (props '((:width 100) (:width 100 :max-height 20) (:max-width 50) (:scale 2 :width 100)
                 (:scale -1) (:height 10) (:width (2 . em))))
  (show (image-size (apply #'q200 props) t)))
(dolist (props '((:rotation 450) (:rotation -90) (:rotation 180) (:rotation 45)
                 (:rotation "x") (:flip t :width 15)))
  (show (list (image-size (apply #'q30 props) t) (new-messages))))
(let ((image-scaling-factor 'foo))
  (show (list (image-size (q30 :scale 'default) t) (new-messages))))
(let ((image-scaling-factor 2))
  (show (list (image-size (q30 :scale 'default :n 2) t) (new-messages))))
(show (list (image-transforms-p) (condition-case e (image-transforms-p 'x) (error e))))
''')
tc.check('sizes', out, [
    '(100 . 25)', '(80 . 20)', '(50 . 13)', '(200 . 50)', '(200 . 50)', '(40 . 10)',
    # The batch frame's font has no pixel size: an em is 0 pixels.
    '(0 . 0)',
    '((10 . 30) nil)', '((10 . 30) nil)', '((30 . 10) nil)',
    '((30 . 10) ("No native support for rotation by 45 degrees"))',
    '((30 . 10) ("Invalid image `:rotation\' parameter"))',
    '((15 . 5) nil)',
    '((30 . 10) ("Invalid `image-scaling-factor\': foo"))',
    '((60 . 20) nil)',
    '(nil (wrong-type-argument frame-live-p x))'])


# ---- Files made by the oracles ----

def make(d, *cmd):
    subprocess.run(cmd, cwd=d, check=True, capture_output=True)


def identify(d, name):
    p = subprocess.run(['identify', '-format', '(%w . %h)', name + '[0]'], cwd=d, check=True,
                       capture_output=True, text=True)
    return p.stdout


if tc.oracle('convert') and tc.oracle('identify'):
    d = tc.fresh()
    make(d, 'convert', '-size', '37x23', 'gradient:red-blue', '-depth', '8', 'PNG24:a.png')
    make(d, 'convert', 'a.png', 'a.jpg')
    make(d, 'convert', 'a.png', '-depth', '8', 'a.tif')
    make(d, 'convert', '-size', '41x7', 'xc:green', '-interlace', 'PNG', 'PNG24:i.png')
    make(d, 'convert', '-size', '5x4', 'xc:red', 'xc:lime', 'xc:blue', 't.tif')
    files = [('png', 'a.png'), ('jpeg', 'a.jpg'), ('tiff', 'a.tif'), ('png', 'i.png')]
    out = lines_of(''.join('(show (image-size \'(image :type %s :file "%s") t))\n' % f
                           for f in files)
                   + '(show (new-messages))\n', cwd=d)
    tc.check('oracle sizes', out, [identify(d, f[1]) for f in files] + ['nil'])

    # The same from `:data' strings.
    out = lines_of(''.join(
        '(show (image-size (list \'image :type \'%s :data (file-bytes "%s")) t))\n'
        % f for f in files[:3]), cwd=d)
    tc.check('oracle sizes from data', out, [identify(d, f[1]) for f in files[:3]])

    # Three directories (tiffinfo lists them); a missing one.
    if tc.oracle('tiffinfo'):
        info = subprocess.run(['tiffinfo', 't.tif'], cwd=d, capture_output=True, text=True)
        tc.check('tiffinfo directories', info.stdout.count('TIFF Directory'), 3)
    out = lines_of(r'''
(show (image-metadata '(image :type tiff :file "t.tif")))
(show (image-metadata '(image :type tiff :file "a.tif")))
(show (image-size '(image :type tiff :file "t.tif" :index 2) t))
(new-messages)
(show (image-size '(image :type tiff :file "t.tif" :index 5) t))
(show (car (last (new-messages))))
''', cwd=d)
    tc.check('tiff metadata', out, [
        '(count 3)', 'nil', '(5 . 4)', '(30 . 30)',
        '"Invalid image number `5\' in image `(image :type tiff :file t.tif :index 5)\'"'])

    # WebP: still and animated, sizes, metadata and stepping through the
    # frames of one spec.
    if tc.oracle('cwebp') and tc.oracle('img2webp') and tc.oracle('webpmux'):
        make(d, 'cwebp', '-q', '80', 'a.png', '-o', 'a.webp')
        for i, colour in enumerate(['red', 'lime', 'blue']):
            make(d, 'convert', '-size', '9x6', 'xc:' + colour, 'PNG24:f%d.png' % i)
        make(d, 'img2webp', '-d', '80', 'f0.png', 'f1.png', 'f2.png', '-o', 'w.webp')
        info = subprocess.run(['webpmux', '-info', 'w.webp'], cwd=d, capture_output=True,
                              text=True).stdout
        tc.check('webpmux frames', 'Number of frames: 3' in info, True)
        with open(os.path.join(d, 'zero.webp'), 'wb') as f:
            f.write(bytes(12))
        out = lines_of(r'''
(show (image-size '(image :type webp :file "a.webp") t))
(show (image-metadata '(image :type webp :file "a.webp")))
(show (image-metadata '(image :type webp :file "w.webp")))
(let ((spec (list 'image :type 'webp :file "w.webp")))
  (dolist (i '(0 1 2 1))
    (setcdr spec (plist-put (cdr spec) :index i))
    (show (list (image-size spec t) (image-metadata spec)))))
(new-messages)
(show (list (image-size '(image :type webp :file "zero.webp") t) (new-messages)))
''', cwd=d)
        tc.check('webp', out, [
            identify(d, 'a.webp'), '(delay 0.0 count 0)', '(delay 0.08 count 3)',
            '((9 . 6) (delay 0.08 count 3))', '((9 . 6) (delay 0.08 count 3))',
            '((9 . 6) (delay 0.08 count 3))', '((9 . 6) (delay 0.08 count 3))',
            '((30 . 30) ("Invalid header in WebP image data"))'])

    # SVG: the size the document gives, from its view box, or from the
    # extent of what it draws.
    with open(os.path.join(d, 'a.svg'), 'w') as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30"/>')
    with open(os.path.join(d, 'box.svg'), 'w') as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10"/>')
    with open(os.path.join(d, 'ink.svg'), 'w') as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg">'
                '<rect x="5" y="5" width="10" height="20"/></svg>')
    with open(os.path.join(d, 'bad.svg'), 'w') as f:
        f.write('<svg')
    if tc.oracle('rsvg-convert'):
        p = subprocess.run('rsvg-convert a.svg | identify -format "(%w . %h)" -', shell=True,
                           cwd=d, capture_output=True, text=True)
        tc.check('rsvg-convert size', p.stdout, '(40 . 30)')
    out = lines_of(r'''
(dolist (f '("a.svg" "box.svg" "ink.svg"))
  (show (image-size (list 'image :type 'svg :file f) t)))
(show (image-size '(image :type svg :file "a.svg" :width 80) t))
(new-messages)
(show (list (image-size '(image :type svg :file "bad.svg") t)
            (string-prefix-p "Error parsing SVG image" (car (last (new-messages))))))
''', cwd=d)
    tc.check('svg', out, ['(40 . 30)', '(20 . 10)', '(15 . 25)', '(80 . 60)', '((30 . 30) t)'])

    # Damaged input: a placeholder, a message, and the run goes on.
    with open(os.path.join(d, 'a.png'), 'rb') as f:
        png = f.read()
    with open(os.path.join(d, 'cut.png'), 'wb') as f:
        f.write(png[:100])
    with open(os.path.join(d, 'a.jpg'), 'rb') as f:
        jpg = f.read()
    with open(os.path.join(d, 'cut.jpg'), 'wb') as f:
        f.write(jpg[:20])
    with open(os.path.join(d, 'a.tif'), 'rb') as f:
        tif = f.read()
    with open(os.path.join(d, 'cut.tif'), 'wb') as f:
        f.write(tif[:30])
    seven = ''.join('\\%03o' % b for b in png[:7])
    out = lines_of(r'''
(defun last-message () (car (last (new-messages))))
;; The message quotes the data, line breaks and all.
(show (list (image-size (list 'image :type 'png :data "%s") t)
            (string-prefix-p "Not a PNG image: `(image :type png :data \\211PNG"
                             (apply #'concat (new-messages)))))
(show (list (image-size '(image :type png :file "cut.png") t)
            (string-prefix-p "PNG error: " (last-message))))
(show (list (image-size '(image :type jpeg :file "cut.jpg") t)
            (string-prefix-p "Error reading JPEG image `(image :type jpeg" (last-message))))
(show (list (image-size '(image :type tiff :file "cut.tif") t)
            (string-prefix-p "Cannot open `/" (last-message))))
(show (list (image-size '(image :type png :file "missing.png") t) (last-message)))
(show (list (image-size '(image :type jpeg :data "not a jpeg") t)
            (string-prefix-p "Error reading JPEG image" (last-message))))
(show (imagep '(image :type png :data 1)))
(show 'alive)
''' % seven, cwd=d)
    tc.check('damaged', out, [
        '((30 . 30) t)', '((30 . 30) t)', '((30 . 30) t)',
        '((30 . 30) t)',
        '((30 . 30) "Cannot find image file `missing.png\'")',
        '((30 . 30) t)', 'nil', 'alive'])

tc.finish()
