"""Errors the download's commands stop with: each says why, in a line a person can act on."""



class ReleaseError(Exception):
    pass


class SignatureError(Exception):
    pass
