#!/usr/bin/env python3
"""Faces and fonts on GUI frames, on a private Xvfb: face attributes from
resource strings (batch), the fonts of realized faces, the font per
character through the frame's fontset, `font-at' and `internal-char-font',
and `display-supports-face-attributes-p' in an interactive start.  The
glyph code of a character is judged by HarfBuzz's own `hb-shape' on the
file fontconfig picks.

Usage: gui_faces_checks.py TOLVA"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
import tolva_checks as tc  # noqa: E402
from xvfb_display import xvfb  # noqa: E402

tc.setup(sys.argv[1])


def value(expr, env=None, prelude=''):
    status, out, err = tc.run('(prin1 %s)\n' % expr, env, prelude=prelude)
    return out if status == 0 else 'status %d: %s' % (status, err[-2000:])


# Attribute values from resource strings need no display: a word that is
# no flag stays a colour name, bad words and heights are errors, and a
# frame without a window-system display has no resources.
tc.check('from resources', value(r'''
(list (progn (make-face 'r)
             (internal-set-lisp-face-attribute-from-resource 'r :underline "Red")
             (internal-get-lisp-face-attribute 'r :underline))
      (progn (internal-set-lisp-face-attribute-from-resource 'r :underline "TRUE")
             (internal-get-lisp-face-attribute 'r :underline))
      (progn (internal-set-lisp-face-attribute-from-resource 'r :box "(:line-width 2)")
             (internal-get-lisp-face-attribute 'r :box))
      (condition-case e (internal-set-lisp-face-attribute-from-resource 'r :inverse-video "yes")
        (error (cdr e)))
      (condition-case e (internal-set-lisp-face-attribute-from-resource 'r :height "-3")
        (error (cdr e)))
      (internal-face-x-get-resource "x" "X")
      (condition-case e (internal-face-x-get-resource 1 "X") (error e))
      (progn (insert "a") (font-at 1)))''', {'DISPLAY': ''}),
         '("Red" t (:line-width 2) ("Invalid face attribute value from X resource" "yes") '
         '("Invalid face height from X resource" -3) nil (wrong-type-argument stringp 1) nil)')

PRELUDE = r'''
(defvar P '((name . "T") (font . "DejaVu Sans Mono-12") (width . 80) (height . 24)
            (left . 0) (top . 0) (menu-bar-lines . 0) (tool-bar-lines . 0)))
(x-open-connection (getenv-internal "DISPLAY"))
(defvar f (x-create-frame P))
(select-frame f)
'''


def shape_ids(family, text):
    """The glyph ids HarfBuzz gives TEXT in the font fontconfig matches for
    FAMILY, space-separated, or None when the tools are missing."""
    if not (shutil.which('hb-shape') and shutil.which('fc-match')):
        tc.missing_oracles.append('hb-shape or fc-match')
        return None
    path = subprocess.run(['fc-match', '-f', '%{file}', family], capture_output=True,
                          text=True).stdout
    out = subprocess.run(['hb-shape', '--no-positions', '--no-glyph-names', '--no-clusters',
                          path, text], capture_output=True, text=True).stdout
    return ' '.join(out.strip().strip('[]').split('|'))


with xvfb() as name, tempfile.TemporaryDirectory() as work:
    env = {'DISPLAY': name}

    # The default face has the frame's font; a bold face the bold font of
    # the same family and size, the one `font-info' opens by name.
    tc.check('face fonts', value(r'''
(progn (make-face 'b) (set-face-attribute 'b f :weight 'bold)
       (make-face 'red) (set-face-attribute 'red f :foreground "red")
       (list (face-font 'default f) (face-font 'b f)
             (equal (face-font 'b f) (aref (font-info "DejaVu Sans Mono-12:bold" f) 0))
             (equal (face-font 'red f) (face-font 'default f))))''', env, PRELUDE),
             '("-PfEd-DejaVu Sans Mono-regular-normal-normal-*-12-*-*-*-m-0-iso10646-1" '
             '"-PfEd-DejaVu Sans Mono-bold-normal-normal-*-12-*-*-*-m-0-iso10646-1" t t)')

    # Hebrew from another family through the frame's own fontset; ASCII
    # stays in the frame's font whatever the fontset says.
    a_code = shape_ids('DejaVu Sans Mono', 'a')
    if a_code is not None:
        tc.check('font per character', value(r'''
(progn
  (switch-to-buffer (get-buffer-create "x"))
  (insert "a\u05d0")
  (set-fontset-font nil 'hebrew "DejaVu Sans" f)
  (list (eq (font-at 1) (car (internal-char-font 1)))
        (cdr (internal-char-font 1)) (cdr (internal-char-font nil ?a))
        (string-equal (font-get (font-at 2) :family) "DejaVu Sans")
        (font-has-char-p (font-at 0 nil "\u05d0") ?\u05d0)
        (and (string-match "-DejaVu Sans-" (face-font 'default f ?\u05d0)) t)
        (and (string-match "-DejaVu Sans Mono-" (face-font 'default f ?a)) t)
        (condition-case e (internal-char-font (point-max)) (error (car e)))
        (condition-case e (internal-char-font nil (1+ (max-char))) (error e))
        (condition-case e (font-at 5 nil "ab") (error e))))''', env, PRELUDE),
                 '(t %s %s t t t t args-out-of-range (wrong-type-argument characterp 4194304) '
                 '(args-out-of-range "ab" 5))' % (a_code, a_code))

    # What a fontset names for a script and what was opened for it there;
    # the default fontset's part in the extra slot; the fontsets follow
    # the fonts of `x-list-fonts' on a GUI frame.
    tc.check('fontset info', value(r'''
(progn
  (switch-to-buffer (get-buffer-create "x"))
  (insert "a\u05d0")
  (set-fontset-font nil 'hebrew "DejaVu Sans" f)
  (font-at 2)
  (let ((info (fontset-info nil f)))
    (list (aref info ?\u05d0)
          (char-table-p (char-table-extra-slot info 0))
          (x-list-fonts "-*-*-*-*-*-*-*-*-*-*-*-*-fontset-default" nil f)
          (condition-case e (fontset-info "nosuch" f) (error e)))))''', env, PRELUDE),
             '((("-*-DejaVu Sans-*-*-*-*-*-*-*-*-*-*-*-*" '
             '"-PfEd-DejaVu Sans-regular-normal-normal-*-12-*-*-*-p-0-iso10646-1")) t '
             '("-*-*-*-*-*-*-*-*-*-*-*-*-fontset-default") (error "Fontset `nosuch\' does not exist"))')

    # A base and its combining mark on a GUI frame make one automatic
    # composition, shaped in the font of the face there: the glyphs
    # HarfBuzz gives for the same text in the same font.
    q_codes = shape_ids('DejaVu Sans', 'q\u0301')
    if q_codes is not None:
        tc.check('automatic composition', value(r'''
(progn
  (switch-to-buffer (get-buffer-create "c"))
  (insert "q\u0301x")
  (put-text-property 1 3 'face '(:family "DejaVu Sans"))
  (let* ((found (find-composition-internal 1 nil nil t))
         (gs (nth 2 found))
         (font (aref (aref gs 0) 0)))
    (list (car found) (cadr found)
          (string-equal (font-get font :family) "DejaVu Sans")
          (let (ids) (dotimes (i (- (length gs) 2))
                       (let ((g (aref gs (+ i 2)))) (when g (push (aref g 3) ids))))
               (nreverse ids))
          (equal gs (composition-get-gstring 1 3 font nil)))))''', env, PRELUDE),
                 '(1 3 t (%s) t)' % q_codes)

    # The first frame made by start-up, asked interactively: what it can
    # show apart from the default face.
    script = os.path.join(work, 't.tl')
    out = os.path.join(work, 'out')
    with open(script, 'w') as fh:
        fh.write(r'''
(modify-frame-parameters nil '((font . "DejaVu Sans Mono-12")))
(write-region
 (prin1-to-string
  (mapcar 'display-supports-face-attributes-p
          '((:underline (:style dots)) (:underline (:style wave)) (:foreground "Black")
            (:foreground "red") (:family "DejaVu Sans Mono") (:weight bold)
            (:family "DEJAVU SANS MONO") (:family "DejaVu Sans"))))
 nil %s)
(kill-tolva 0)
''' % tc.lisp_str(out))
    run_env = dict(os.environ, DISPLAY=name, LANG='C.UTF-8')
    subprocess.run([tc.TOLVA, '-l', script], env=run_env, timeout=120,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    tc.check('display supports', tc.read_file(work, 'out'), '(nil t nil t nil t nil t)')

tc.finish()
