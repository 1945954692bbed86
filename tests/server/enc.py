"""Test-side cipher of encrypted libraries (encryption versions 2 to 4).

A real server never sees a library password: it only stores the commits'
encryption members and the encrypted blocks. This module exists so that
tests can seed an encrypted library as another client would have made it,
and read back what the daemon uploaded, given the password.

Derivation: key = PBKDF2-HMAC-SHA256(data, salt, 1000, 32 bytes) and
iv = PBKDF2-HMAC-SHA256(key, salt, 10, 16 bytes); the salt is the library's
32-byte salt from version 3 on and a fixed 8-byte salt before. The magic is
the hex key derived from library id + password; the random key is a random
32-byte secret encrypted with the key derived from the password alone; the
blocks are encrypted with the key derived from that secret. Version 3 uses
AES-128-ECB (first half of the key), versions 2 and 4 AES-256-CBC; padding
is PKCS#7.
"""

import hashlib
import os

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

FIXED_SALT = bytes.fromhex("3b7e1f0a9d52e84c")


def derive_key(data, enc_version, salt_text):
    salt = bytes.fromhex(salt_text[:64]) if enc_version >= 3 else FIXED_SALT
    key = hashlib.pbkdf2_hmac("sha256", data, salt, 1000, 32)
    iv = hashlib.pbkdf2_hmac("sha256", key, salt, 10, 16)
    return key, iv


class BlockCipher:
    def __init__(self, enc_version, key, iv):
        if enc_version == 3:
            self._make = lambda: Cipher(algorithms.AES(key[:16]), modes.ECB())
        else:
            self._make = lambda: Cipher(algorithms.AES(key), modes.CBC(iv))

    def encrypt(self, data):
        p = padding.PKCS7(128).padder()
        e = self._make().encryptor()
        return e.update(p.update(data) + p.finalize()) + e.finalize()

    def decrypt(self, data):
        d = self._make().decryptor()
        u = padding.PKCS7(128).unpadder()
        return u.update(d.update(data) + d.finalize()) + u.finalize()


def new_library(repo_id, password, enc_version, secret=None):
    """(commit encryption members, block cipher) of a new encrypted library;
    the 32-byte secret is drawn at random unless given."""
    salt = os.urandom(32).hex() if enc_version >= 3 else None
    magic, _ = derive_key((repo_id + password).encode("utf-8"), enc_version, salt)
    secret = os.urandom(32) if secret is None else secret
    pkey, piv = derive_key(password.encode("utf-8"), enc_version, salt)
    members = {"enc_version": enc_version, "magic": magic.hex(),
               "key": BlockCipher(enc_version, pkey, piv).encrypt(secret).hex()}
    if salt:
        members["salt"] = salt
    return members, BlockCipher(enc_version, *derive_key(secret, enc_version, salt))


def library_cipher(repo_id, password, members):
    """The block cipher of a library from its commit members and password."""
    v, salt = members["enc_version"], members.get("salt")
    magic, _ = derive_key((repo_id + password).encode("utf-8"), v, salt)
    if members.get("magic") is not None and magic.hex() != members["magic"]:
        raise ValueError("wrong password")
    pkey, piv = derive_key(password.encode("utf-8"), v, salt)
    secret = BlockCipher(v, pkey, piv).decrypt(bytes.fromhex(members["key"]))
    return BlockCipher(v, *derive_key(secret, v, salt))
