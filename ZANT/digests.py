"""The SHA-256 digests of the tools: of an input read whole, for a sealed part's seal
(ThreadedSha256, hashed by a thread of its own), of a part's bytes and of datacards (sha256).
hashlib, threading and queue are imported where first used: most runs need none of them.
"""
from __future__ import absolute_import, division, print_function


def sha256(data=b''):
    """A new SHA-256 of data, with update and hexdigest. hashlib is imported on the first
    call: loading it (OpenSSL) would cost every start of the tools some milliseconds, and
    only sealed parts need it. Where hashlib has only its own SHA-256 (a Python built
    without OpenSSL, as Python 2 often is), which is several times slower and holds the
    interpreter while it hashes, the system's libcrypto does it, where there is one."""
    import hashlib
    if _LibcryptoSha256.wanted(hashlib):
        digest = _LibcryptoSha256()
        digest.update(data)
        return digest
    return hashlib.sha256(data)


class _LibcryptoSha256(object):
    """A SHA-256 computed by the system's libcrypto through ctypes, which lets the other
    threads run while it hashes."""

    _LIBRARY = []  # the library with its functions declared, once it is loaded

    @classmethod
    def wanted(cls, hashlib):
        if getattr(hashlib.sha256, '__module__', None) != '_sha256':
            return False  # hashlib's own is OpenSSL's
        return cls._library() is not None

    @classmethod
    def _library(cls):
        if not cls._LIBRARY:
            cls._LIBRARY.append(cls._load())
        return cls._LIBRARY[0]

    @staticmethod
    def _load():
        import ctypes
        for name in ('libcrypto.so.3', 'libcrypto.so'):
            try:
                library = ctypes.CDLL(name)
                library.EVP_MD_CTX_new.restype = ctypes.c_void_p
                library.EVP_sha256.restype = ctypes.c_void_p
                library.EVP_DigestInit_ex.argtypes = [ctypes.c_void_p] * 3
                library.EVP_DigestUpdate.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                                     ctypes.c_size_t]
                library.EVP_DigestFinal_ex.argtypes = [ctypes.c_void_p, ctypes.c_char_p,
                                                       ctypes.c_void_p]
                library.EVP_MD_CTX_free.argtypes = [ctypes.c_void_p]
                return library
            except (OSError, AttributeError):
                continue
        return None

    def __init__(self):
        library = self._library()
        self._context = library.EVP_MD_CTX_new()
        if not self._context or library.EVP_DigestInit_ex(self._context,
                                                          library.EVP_sha256(), None) != 1:
            raise MemoryError('libcrypto cannot start a SHA-256')
        self._digest = None

    def update(self, data):
        data = bytes(data)
        if self._library().EVP_DigestUpdate(self._context, data, len(data)) != 1:
            raise MemoryError('libcrypto cannot go on with a SHA-256')

    def hexdigest(self):
        if self._digest is None:
            import binascii
            import ctypes
            out = ctypes.create_string_buffer(32)
            self._library().EVP_DigestFinal_ex(self._context, out, None)
            self._digest = binascii.hexlify(out.raw).decode('ascii')
            self._free()
        return self._digest

    def _free(self):
        if self._context:
            self._library().EVP_MD_CTX_free(self._context)
            self._context = None

    def __del__(self):
        self._free()


class ThreadedSha256(object):
    """The SHA-256 of bytes handed over piece by piece, computed by a thread of its own:
    hashlib lets the other threads run while it hashes a large piece, so that the digest
    costs the driver, which reads, hands out and writes the blocks, next to no time."""

    # Pieces waiting to be hashed: a bound on the memory they hold.
    WAITING_PIECES = 32
    # How long a hand-over waits at most before it tries again: a signal's handler runs
    # between two tries (a Python 2 wait without one cannot be interrupted).
    WAIT_SECONDS = 0.1

    def __init__(self):
        self._hash = sha256()
        self._pieces = None
        self._full = None
        self._thread = None

    def update(self, piece):
        if self._thread is None:
            # Here: only a sealed part is hashed, and most runs need neither module.
            import threading
            try:
                import queue
            except ImportError:  # Python 2
                import Queue as queue
            self._pieces = queue.Queue(self.WAITING_PIECES)
            self._full = queue.Full
            self._thread = threading.Thread(target=self._hash_pieces)
            self._thread.daemon = True  # a run that fails does not wait for it
            self._thread.start()
        self._hand_over(piece)

    def _hand_over(self, piece):
        while True:
            try:
                self._pieces.put(piece, True, self.WAIT_SECONDS)
                return
            except self._full:
                continue

    def _hash_pieces(self):
        while True:
            piece = self._pieces.get()
            if piece is None:
                return
            self._hash.update(piece)

    def hexdigest(self):
        if self._thread is not None:
            self._hand_over(None)
            while self._thread.is_alive():
                self._thread.join(self.WAIT_SECONDS)
            self._thread = None
        return self._hash.hexdigest()
