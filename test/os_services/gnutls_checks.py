#!/usr/bin/python3
"""TLS sessions, peer status and the cryptographic primitives, driven
through `tolva --batch'.  The TLS peer is `openssl s_server' on 127.0.0.1
with certificates made here; ciphers, MACs and digests are judged against
Python's hashlib and hmac, `openssl enc' and python3-cryptography.

Usage: gnutls_checks.py TOLVA
"""
import datetime
import hashlib
import hmac
import os
import random
import select
import socket
import subprocess
import sys
import threading
import time

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import rsa
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.x509.oid import NameOID

TOLVA = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'support'))
from tolva_checks import check, finish, fresh, lisp_str, oracle, run, setup  # noqa: E402
setup(TOLVA)

PRELUDE = ('(setq print-escape-newlines t)\n'
           '(defun hex (s) (mapconcat (lambda (b) (format "%02x" b)) s ""))\n')


def value(expr, prelude=''):
    """The printed value of EXPR."""
    return run('(prin1 %s)' % expr, prelude=PRELUDE + prelude, timeout=120)[1]


# ---- Error values and capabilities ----


def gnutls_version_number():
    """The installed GnuTLS's version as libgnutls-version gives it
    (MAJOR * 10000 + MINOR * 100 + PATCH), from pkg-config; None when
    pkg-config is missing."""
    if not oracle('pkg-config'):
        return None
    text = subprocess.run(['pkg-config', '--modversion', 'gnutls'], capture_output=True,
                          text=True, check=True).stdout.strip()
    major, minor, patch = (int(n) for n in (text.split('.') + ['0', '0'])[:3])
    return major * 10000 + minor * 100 + patch


GNUTLS_VERSION = gnutls_version_number()
if GNUTLS_VERSION is not None:
    check('libgnutls-version', value('libgnutls-version'), str(GNUTLS_VERSION))

check('errors and capabilities',
      value('(list (gnutls-errorp t) (gnutls-errorp (quote gnutls-e-again))'
            ' (gnutls-errorp -50) (gnutls-error-string t) (gnutls-error-string 2147483648)'
            ' (gnutls-error-string (quote foo)) (gnutls-error-string -28)'
            ' (gnutls-error-string (quote gnutls-e-interrupted))'
            ' (gnutls-error-fatalp -28) (gnutls-error-fatalp t)'
            ' (condition-case e (gnutls-error-fatalp (quote foo)) (error e))'
            ' (condition-case e (gnutls-error-fatalp "x") (error e))'
            ' (memq (quote macs) (gnutls-available-p)))'),
      '(nil nil t "Not an error" "Not an error symbol or code"'
      ' "Symbol has no numeric gnutls-code property"'
      ' "Resource temporarily unavailable, try again."'
      ' "Function was interrupted." nil nil'
      ' (error "Symbol has no numeric gnutls-code property")'
      ' (error "Not an error symbol or code")'
      ' (macs AEAD-ciphers ciphers digests gnutls3 ClientHello\\ Padding gnutls))')

# ---- Digests and MACs ----

FOX = 'The quick brown fox jumps over the lazy dog'
check('digests and MACs',
      value('(list (hex (gnutls-hash-digest "SHA256" "abc"))'
            ' (hex (gnutls-hash-mac (quote SHA256) (copy-sequence "key") %s))'
            ' (let ((k (copy-sequence "key"))) (gnutls-hash-mac "SHA256" k "x") (append k nil))'
            ' (condition-case e (gnutls-hash-digest (quote NOPE) "x") (error e))'
            ' (condition-case e (gnutls-hash-mac (quote NOPE) "k" "x") (error e))'
            ' (condition-case e (gnutls-hash-digest (quote SHA256) 5) (error e))'
            ' (plist-get (cdr (assq (quote SHA256) (gnutls-digests))) :digest-algorithm-length))'
            % lisp_str(FOX)),
      '(%s %s (0 0 0) (error "GnuTLS digest-method is invalid or not found" NOPE)'
      ' (error "GnuTLS MAC-method is invalid or not found" NOPE)'
      ' (wrong-type-argument consp 5) 32)'
      % (lisp_str(hashlib.sha256(b'abc').hexdigest()),
         lisp_str(hmac.new(b'key', FOX.encode(), 'sha256').hexdigest())))

# One digest named four ways; a buffer, a range and a multibyte string
# (encoded as UTF-8) as input.
check('digest designators and inputs',
      value('(let* ((e (assq (quote SHA1) (gnutls-digests)))'
            ' (id (plist-get (cdr e) :digest-algorithm-id)))'
            ' (list (equal (gnutls-hash-digest "SHA1" "abc") (gnutls-hash-digest (quote SHA1) "abc"))'
            ' (equal (gnutls-hash-digest id "abc") (gnutls-hash-digest (cdr e) "abc"))'
            ' (hex (gnutls-hash-digest id "abc"))'
            ' (progn (set-buffer (get-buffer-create "h")) (insert "xxabcxx")'
            ' (hex (gnutls-hash-digest "SHA1" (list (current-buffer) 3 6))))'
            ' (hex (gnutls-hash-digest "SHA1" (list "xxabcxx" 2 5)))'
            ' (hex (gnutls-hash-digest "SHA1" "\\u00e9t\\u00e9"))))'),
      '(t t %s %s %s %s)' % (lisp_str(hashlib.sha1(b'abc').hexdigest()),
                              lisp_str(hashlib.sha1(b'abc').hexdigest()),
                              lisp_str(hashlib.sha1(b'abc').hexdigest()),
                              lisp_str(hashlib.sha1('été'.encode()).hexdigest())))

# A buffer's text goes to the digest and the MAC from both sides of its
# gap; a multibyte buffer's text is encoded first.
check('buffer inputs around the gap',
      value('(progn (set-buffer (get-buffer-create "g")) (insert "abcxyz") (goto-char 4)'
            ' (insert "-") (list (hex (gnutls-hash-digest "SHA256" (current-buffer)))'
            ' (hex (gnutls-hash-digest "SHA256" (list (current-buffer) 2 7)))'
            ' (hex (gnutls-hash-mac "SHA256" "k" (current-buffer)))'
            ' (progn (insert "\u00e9") (hex (gnutls-hash-digest "SHA256"'
            ' (list (current-buffer) nil nil (quote utf-8)))))))'),
      '(%s %s %s %s)' % (lisp_str(hashlib.sha256(b'abc-xyz').hexdigest()),
                         lisp_str(hashlib.sha256(b'bc-xy').hexdigest()),
                         lisp_str(hmac.new(b'k', b'abc-xyz', 'sha256').hexdigest()),
                         lisp_str(hashlib.sha256('abc-\u00e9xyz'.encode()).hexdigest())))

# ---- Ciphers ----

KEY, IV = b'k' * 16, b'i' * 16
cbc = subprocess.run(['openssl', 'enc', '-aes-128-cbc', '-nopad', '-K', KEY.hex(),
                      '-iv', IV.hex()], input=b'x' * 32, capture_output=True,
                     timeout=60).stdout.hex()
gcm = AESGCM(b'k' * 16).encrypt(b'n' * 12, b'hello', b'aad').hex()
check('ciphers',
      value('(let* ((k (copy-sequence "kkkkkkkkkkkkkkkk")) (iv "iiiiiiiiiiiiiiii")'
            ' (c (car (gnutls-symmetric-encrypt (quote AES-128-CBC) k iv (make-string 32 ?x))))'
            ' (g (car (gnutls-symmetric-encrypt (quote AES-128-GCM) (make-string 16 ?k)'
            ' (make-string 12 ?n) "hello" "aad"))))'
            ' (list (hex c) (equal k (make-string 16 0))'
            ' (condition-case e (gnutls-symmetric-encrypt (quote AES-128-CBC) c iv'
            ' (make-string 15 ?x)) (error e))'
            ' (condition-case e (gnutls-symmetric-encrypt (quote AES-128-CBC) 5 iv "x") (error e))'
            ' (hex g)'
            ' (condition-case e (gnutls-symmetric-decrypt (quote AES-128-GCM) (make-string 16 ?k)'
            ' (make-string 12 ?n) (concat "R" (substring g 1)) "aad") (error e))))'),
      '(%s t (error "GnuTLS cipher AES-128-CBC/encrypt key length 32 is not equal to the'
      ' required 16") (wrong-type-argument consp 5) %s (error "GnuTLS AEAD cipher'
      ' AES-128-GCM decryption failed: Decryption has failed."))'
      % (lisp_str(cbc), lisp_str(gcm)))

# The other edge cases, one row each: (label expression expected).
CIPHER_CASES = [
    ('short key kept',
     '(let ((k (make-string 15 ?k))) (list (condition-case e (gnutls-symmetric-encrypt'
     ' (quote AES-128-CBC) k (make-string 16 ?i) (make-string 16 ?x)) (error (car (cdr e)))) k))',
     '("GnuTLS cipher AES-128-CBC/encrypt key length 15 is not equal to the required 16"'
     ' "kkkkkkkkkkkkkkk")'),
    ('block length',
     '(condition-case e (gnutls-symmetric-encrypt (quote AES-128-CBC) (make-string 16 ?k)'
     ' (make-string 16 ?i) (make-string 15 ?x)) (error (car (cdr e))))',
     '"GnuTLS cipher AES-128-CBC/encrypt input block length 15 is not a multiple of the'
     ' required 16"'),
    ('IV length',
     '(condition-case e (gnutls-symmetric-encrypt "AES-128-CBC" (make-string 16 ?k)'
     ' (list (quote iv-auto) 8) (make-string 16 ?x)) (error (car (cdr e))))',
     '"GnuTLS cipher AES-128-CBC/encrypt IV length 8 is not equal to the required 16"'),
    ('random IV returned and round trip',
     '(let* ((r (gnutls-symmetric-encrypt (quote AES-128-CBC) (make-string 16 ?k)'
     ' (list (quote iv-auto) 16) (make-string 32 ?x)))'
     ' (r2 (gnutls-symmetric-encrypt (quote AES-128-CBC) (make-string 16 ?k)'
     ' (list (quote iv-auto) 16) (make-string 32 ?x))))'
     ' (list (length (car r)) (length (car (cdr r))) (equal (car (cdr r)) (car (cdr r2)))'
     ' (car (gnutls-symmetric-decrypt (quote AES-128-CBC) (make-string 16 ?k) (car (cdr r)) (car r)))))',
     '(32 16 nil "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")'),
    ('AEAD length and round trip',
     '(let* ((tag (plist-get (cdr (assq (quote AES-256-GCM) (gnutls-ciphers))) :cipher-tagsize))'
     ' (c (car (gnutls-symmetric-encrypt (quote AES-256-GCM) (make-string 32 ?k)'
     ' (make-string 12 ?n) "seven b" "ad"))))'
     ' (list tag (length c) (car (gnutls-symmetric-decrypt (quote AES-256-GCM)'
     ' (make-string 32 ?k) (make-string 12 ?n) c "ad"))'
     ' (condition-case e (gnutls-symmetric-decrypt (quote AES-256-GCM) (make-string 32 ?k)'
     ' (make-string 12 ?n) c "other") (error (car (cdr e))))))',
     '(16 23 "seven b" "GnuTLS AEAD cipher AES-256-GCM decryption failed: Decryption has'
     ' failed.")'),
    ('unknown cipher',
     '(list (condition-case e (gnutls-symmetric-encrypt (quote NOPE) "k" "i" "x") (error e))'
     ' (condition-case e (gnutls-symmetric-encrypt 99999 "k" "i" "x") (error e)))',
     '((error "GnuTLS cipher is invalid or not found" NOPE)'
     ' (error "GnuTLS cipher is invalid or not found" 99999))'),
    ('cipher list entry',
     '(let ((e (assq (quote AES-128-CBC) (gnutls-ciphers)))) (list (plist-get (cdr e) :type)'
     ' (plist-get (cdr e) :cipher-aead-capable) (plist-get (cdr e) :cipher-keysize)'
     ' (plist-get (cdr e) :cipher-blocksize) (plist-get (cdr e) :cipher-ivsize)))',
     '(gnutls-symmetric-cipher nil 16 16 16)'),
    ('IV not a list',
     '(condition-case e (gnutls-symmetric-encrypt (quote AES-128-CBC) (make-string 16 ?k) 7'
     ' "x") (error e))',
     '(wrong-type-argument consp 7)'),
]
for label, expr, expected in CIPHER_CASES:
    check(label, value(expr), expected)

# ---- TLS against a local server ----


def make_cert(subject, issuer_name, issuer_key, serial, key=None, days=(-1, 30), san=None,
              ca=False):
    """A certificate for SUBJECT signed by ISSUER_KEY, and its key."""
    key = key or rsa.generate_private_key(public_exponent=65537, key_size=2048)
    now = datetime.datetime.now(datetime.timezone.utc)
    builder = (x509.CertificateBuilder()
               .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, subject)]))
               .issuer_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, issuer_name)]))
               .public_key(key.public_key()).serial_number(serial)
               .not_valid_before(now + datetime.timedelta(days=days[0]))
               .not_valid_after(now + datetime.timedelta(days=days[1])))
    if ca:
        builder = builder.add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
    if san:
        builder = builder.add_extension(x509.SubjectAlternativeName([x509.DNSName(san)]), False)
    return builder.sign(issuer_key or key, hashes.SHA256()), key


def write_pem(path, cert, key=None):
    with open(path + '.pem', 'wb') as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    if key:
        with open(path + '.key', 'wb') as f:
            f.write(key.private_bytes(serialization.Encoding.PEM,
                                      serialization.PrivateFormat.TraditionalOpenSSL,
                                      serialization.NoEncryption()))


d = fresh()
ca_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
ca_cert, _ = make_cert('TestCA', 'TestCA', None, 1, key=ca_key, ca=True)
write_pem(os.path.join(d, 'ca'), ca_cert)
srv_cert, srv_key = make_cert('localhost', 'TestCA', ca_key, 0x0A0B, san='localhost')
write_pem(os.path.join(d, 'srv'), srv_cert, srv_key)
old_cert, old_key = make_cert('localhost', 'TestCA', ca_key, 7, days=(-30, -1), san='localhost')
write_pem(os.path.join(d, 'old'), old_cert, old_key)
self_cert, self_key = make_cert('localhost', 'localhost', None, 9, san='localhost')
write_pem(os.path.join(d, 'self'), self_cert, self_key)
CA = lisp_str(os.path.join(d, 'ca.pem'))


def start_server(name):
    """`openssl s_server' with D/NAME.pem, echoing lines reversed; its port.
    Its output is read unbuffered, so that select sees every line."""
    server = subprocess.Popen(['openssl', 's_server', '-accept', '127.0.0.1:0',
                               '-cert', os.path.join(d, name + '.pem'),
                               '-key', os.path.join(d, name + '.key'), '-rev'],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, bufsize=0)
    deadline = time.monotonic() + 30
    line = b''
    while time.monotonic() < deadline:
        ready, _, _ = select.select([server.stdout], [], [], 1)
        if ready:
            line = server.stdout.readline()
            if line.startswith(b'ACCEPT 127.0.0.1:') or not line:
                break
    if not line.startswith(b'ACCEPT 127.0.0.1:'):
        server.kill()
        server.wait()
        raise SystemExit('openssl s_server did not start')
    return server, int(line.split(b':')[1])


def tls_prelude(port):
    return ('(defun con () (make-network-process :name "t" :host "127.0.0.1" :service %d))\n'
            '(defun boot (pl) (let ((p (con))) (prog1 (condition-case e'
            ' (gnutls-boot p (quote gnutls-x509pki) pl) (error (cdr e))) (delete-process p))))\n'
            '(defun st (pl) (let ((p (con))) (prog1 (progn (gnutls-boot p (quote gnutls-x509pki) pl)'
            ' (gnutls-peer-status p)) (delete-process p))))\n'
            '(defun wait (f) (let ((n 0)) (while (and (not (funcall f)) (< n 600))'
            ' (accept-process-output nil 0.05) (setq n (1+ n)))))\n' % port)


servers = []
try:
    server, port = start_server('srv')
    servers.append(server)
    P = tls_prelude(port)
    # Without :verify-error a failure is fatal; an explicit list or nil
    # lets it pass.  A connection booted at creation that fails is gone.
    check('verification',
          value('(list (boot (quote (:hostname "localhost")))'
                ' (boot (quote (:hostname "localhost" :trustfiles (%s))))'
                ' (boot (quote (:hostname "other" :trustfiles (%s))))'
                ' (boot (quote (:hostname "other" :trustfiles (%s) :verify-error (:trustfiles))))'
                ' (boot (quote (:hostname "localhost" :verify-error (:hostname))))'
                ' (boot (quote (:hostname "localhost" :verify-error nil)))'
                ' (condition-case e (make-network-process :name "m" :host "127.0.0.1" :service %d'
                ' :tls-parameters (quote (gnutls-x509pki :hostname "localhost"))) (error (cdr e)))'
                ' (process-list))' % (CA, CA, CA, port), P),
          '(("Certificate validation failed localhost, verification code 42") t'
          ' ("The x509 certificate does not match \\"other\\"") t t t'
          ' ("Certificate validation failed localhost, verification code 42") nil)')

    # A relative trust file is found from the default directory, as any
    # file name the user gives is.
    check('relative trust file',
          value('(let ((default-directory %s)) (boot (quote (:hostname "localhost"'
                ' :trustfiles ("ca.pem")))))' % lisp_str(d + '/'), P),
          't')

    fingerprint = srv_cert.fingerprint(hashes.SHA1()).hex()
    srv_not_after = getattr(srv_cert, 'not_valid_after_utc', None) or srv_cert.not_valid_after
    check('records and peer status',
          value('(let* ((got "") (p (make-network-process :name "s" :host "127.0.0.1"'
                ' :service %d :filter (lambda (p x) (setq got (concat got x))))))'
                ' (gnutls-boot p (quote gnutls-x509pki) (quote (:hostname "localhost"'
                ' :trustfiles (%s))))'
                ' (process-send-string p "hello\\n") (wait (lambda () (not (equal got ""))))'
                ' (let* ((s (gnutls-peer-status p)) (c (plist-get s :certificate)))'
                ' (list got (gnutls-get-initstage p) (plist-get s :protocol)'
                ' (plist-member s :warnings) (plist-member s :safe-renegotiation)'
                ' (plist-get c :subject) (plist-get c :issuer) (plist-get c :serial-number)'
                ' (plist-get c :certificate-id) (plist-get c :valid-to)'
                ' (length (plist-get s :certificates))'
                ' (substring (gnutls-format-certificate (plist-get c :pem)) 0 31)'
                ' (progn (delete-process p) (gnutls-get-initstage p)))))' % (port, CA), P),
          '("olleh\\n" 9 "TLS1.3" nil nil "CN=localhost" "CN=TestCA" "0a:0b" %s %s 1'
          ' "X.509 Certificate Information:\\n" 3)'
          % (lisp_str('sha1:' + ':'.join(fingerprint[i:i + 2] for i in range(0, 40, 2))),
             lisp_str(srv_not_after.strftime('%Y-%m-%d'))))

    check('session details and boot errors',
          value('(list (let ((s (st (quote (:hostname "localhost" :trustfiles (%s)'
                ' :priority "NORMAL:-VERS-TLS1.3"))))) (list (plist-get s :protocol)'
                ' (plist-get s :safe-renegotiation)))'
                ' (plist-get (st (quote (:hostname "localhost" :verify-error nil))) :warnings)'
                ' (plist-get (st (quote (:hostname "other" :trustfiles (%s)'
                ' :verify-error (:trustfiles)))) :warnings)'
                ' (let ((p (con))) (prog1 (list (gnutls-peer-status p) (gnutls-deinit p)'
                ' (gnutls-get-initstage p)'
                ' (condition-case e (gnutls-boot p (quote bogus) nil) (error e))'
                ' (condition-case e (gnutls-boot p (quote gnutls-x509pki)'
                ' (quote (:hostname "x" :trustfiles (5)))) (error e))'
                ' (condition-case e (gnutls-boot p (quote gnutls-x509pki) (quote (:hostname 5)))'
                ' (error e))'
                ' (gnutls-deinit p)) (delete-process p))))' % (CA, CA), P),
          '(("TLS1.2" t) (:unknown-ca :invalid) (:no-host-match)'
          ' (nil nil 0 (error "Invalid GnuTLS credential type") (error "Invalid trustfile")'
          ' (error "gnutls-boot: invalid :hostname parameter (not a string)") nil))')

    # A connection made with :nowait boots in the wait loop: it opens once
    # verified, and one whose peer does not verify fails instead of opening.
    check('asynchronous connections',
          value('(let* ((events nil) (got "")'
                ' (p (make-network-process :name "a" :host "127.0.0.1" :service %d :nowait t'
                ' :tls-parameters (quote (gnutls-x509pki :hostname "localhost" :trustfiles (%s)))'
                ' :sentinel (lambda (p e) (push e events))'
                ' :filter (lambda (p x) (setq got (concat got x))))))'
                ' (process-send-string p "abc\\n") (wait (lambda () (not (equal got ""))))'
                ' (prog1 (list got (process-status p) events (gnutls-get-initstage p))'
                ' (delete-process p)))' % (port, CA), P)
          + value('(let ((p (make-network-process :name "b" :host "127.0.0.1" :service %d'
                  ' :nowait t :tls-parameters (quote (gnutls-x509pki :hostname "localhost")))))'
                  ' (wait (lambda () (memq (process-status p) (quote (failed closed open)))))'
                  ' (list (process-status p) (process-exit-status p)'
                  ' (condition-case e (process-send-string p "x") (error (car e)))))' % port, P),
          '("cba\\n" open ("open\\n") 9)'
          '(failed "Certificate validation failed localhost, verification code 42" error)')
finally:
    for s in servers:
        s.kill()
        s.wait()

# An expired certificate and a self-signed one: each passes only when
# asked to, and says what is wrong.
for name, expected in [('old', '(("Certificate validation failed localhost, verification code'
                                ' 402") (:expired :invalid))'),
                       ('self', '(("Certificate validation failed localhost, verification code'
                                 ' 42") (:self-signed :unknown-ca :invalid))')]:
    server, port = start_server(name)
    try:
        check('certificate ' + name,
              value('(list (boot (quote (:hostname "localhost" :trustfiles (%s))))'
                    ' (plist-get (st (quote (:hostname "localhost" :trustfiles (%s)'
                    ' :verify-error nil))) :warnings))' % (CA, CA), tls_prelude(port)),
              expected)
    finally:
        server.kill()
        server.wait()

# ---- A peer that answers the handshake with noise ----


def start_noise_server():
    """A server on 127.0.0.1 that answers each client's first bytes (its
    ClientHello) with 2000 pseudo-random ones and holds the connection
    until the client leaves; its port."""
    listener = socket.socket()
    listener.bind(('127.0.0.1', 0))
    listener.listen(8)
    noise = random.Random(1).randbytes(2000)

    def serve(conn):
        with conn:
            conn.settimeout(60)
            try:
                conn.recv(4096)
                conn.sendall(noise)
                while conn.recv(4096):
                    pass
            except OSError:
                pass

    def accept():
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener


noise_server = start_noise_server()
NOISE = noise_server.getsockname()[1]
NOISE_TLS = ('(quote (gnutls-x509pki :hostname "localhost" :verify-error t'
             ' :complete-negotiation t))')
# A blocking client whose handshake fails is not left open: the call
# signals and the process goes; without waiting, the status says so.
check('handshake with noise',
      value('(list (condition-case e (make-network-process :name "n" :host "127.0.0.1"'
            ' :service %d :tls-parameters %s) (error (substring (car (cdr e)) 0 22)))'
            ' (process-list))' % (NOISE, NOISE_TLS))
      + value('(let ((p (make-network-process :name "w" :host "127.0.0.1" :service %d'
              ' :nowait t :tls-parameters %s)) (n 0))'
              ' (while (and (not (memq (process-status p) (quote (failed closed open))))'
              ' (< n 600)) (accept-process-output nil 0.05) (setq n (1+ n)))'
              ' (list (process-status p) (process-exit-status p)))' % (NOISE, NOISE_TLS)),
      '("TLS negotiation failed" nil)(failed "TLS negotiation failed")')

# ---- open-network-stream ----

# A TLS stream refuses a peer that does not verify, by default, and says
# which host and why; trusting the certificate, or asking for no
# verification, lets it open.
server, port = start_server('self')
try:
    SELF = lisp_str(os.path.join(d, 'self.pem'))
    ONS = ('(defun ons (&rest params) (condition-case e (let ((p (apply (function'
           ' open-network-stream) "o" nil "127.0.0.1" %d params))) (prog1 (list'
           ' (process-status p) (plist-get (gnutls-peer-status p) :warnings))'
           ' (delete-process p))) (error e)))\n' % port)
    check('open-network-stream over TLS',
          value('(list (ons :type (quote tls) :hostname "localhost") (process-list)'
                ' (ons :type (quote tls) :hostname "localhost" :trustfiles (list %s))'
                ' (ons :type (quote tls) :trustfiles (list %s))'
                ' (ons :type (quote tls) :hostname "localhost" :verify-error nil)'
                ' (ons :type (quote tls) :verify-error (quote (:trustfiles))'
                ' :trustfiles (list %s))'
                ' (ons :type (quote plain)) (ons :type (quote bogus)))' % (SELF, SELF, SELF),
                ONS),
          '((error "TLS connection to 127.0.0.1 failed: Certificate validation failed'
          ' localhost, verification code 42") nil (open (:self-signed))'
          ' (error "TLS connection to 127.0.0.1 failed: The x509 certificate does not match'
          ' \\"127.0.0.1\\"") (open (:self-signed :unknown-ca :invalid))'
          ' (open (:self-signed :no-host-match)) (open nil)'
          ' (error "Unknown network stream type: bogus"))')
    # Without waiting, the verification runs when the handshake is done.
    check('open-network-stream over TLS without waiting',
          value('(let ((p (open-network-stream "w" nil "127.0.0.1" %d :type (quote tls)'
                ' :hostname "localhost" :nowait t)) (n 0))'
                ' (while (and (not (memq (process-status p) (quote (failed closed open))))'
                ' (< n 600)) (accept-process-output nil 0.05) (setq n (1+ n)))'
                ' (list (process-status p) (process-exit-status p)))' % port),
          '(failed "Certificate validation failed localhost, verification code 42")')
    check('open-network-stream refused by noise',
          value('(list (condition-case e (open-network-stream "n" nil "127.0.0.1" %d'
                ' :type (quote tls)) (error (substring (car (cdr e)) 0 35))) (process-list))'
                % NOISE),
          '("TLS connection to 127.0.0.1 failed:" nil)')
finally:
    server.kill()
    server.wait()
    noise_server.close()

check('warning texts',
      value('(list (gnutls-peer-status-warning-describe :expired)'
            ' (gnutls-peer-status-warning-describe :self-signed)'
            ' (gnutls-peer-status-warning-describe :nope)'
            ' (condition-case e (gnutls-peer-status-warning-describe ":expired") (error (car e)))'
            ' (condition-case e (gnutls-format-certificate "junk") (error e)))'),
      '("certificate has expired" "certificate signer was not found (self-signed)" nil'
      ' wrong-type-argument (error "gnutls-format-certificate error: Base64 unexpected header error."))')

finish()
