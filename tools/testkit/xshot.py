"""A window's pixels straight from the X server (XGetImage through ctypes): a look takes a few
milliseconds, where a screenshot tool's own start-up takes a tenth of a second or more."""
import ctypes, ctypes.util

_x11 = ctypes.CDLL(ctypes.util.find_library("X11"))


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_char)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int)] + [("rest", ctypes.c_char * 256)]


_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XGetImage.restype = ctypes.POINTER(_XImage)
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
_x11.XFree.argtypes = [ctypes.c_void_p]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
_x11.XSetErrorHandler.argtypes = [ctypes.c_void_p]
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)
_x11.XSetErrorHandler(ctypes.cast(_ERROR_HANDLER, ctypes.c_void_p))
_ZPIXMAP = 2
_ALL_PLANES = 0xFFFFFFFF


class Screen:
    def __init__(self, display):
        self._display = _x11.XOpenDisplay(display.encode())
        if not self._display:
            raise RuntimeError(f"cannot open X display {display}")

    def close(self):
        if self._display:
            _x11.XCloseDisplay(self._display)
            self._display = None

    def channels(self, window):
        """The window's (red, green, blue) bytes, one per pixel each; empty when it cannot be read."""
        window = int(window)
        attributes = _Attributes()
        if not _x11.XGetWindowAttributes(self._display, window, ctypes.byref(attributes)):
            return b"", b"", b""
        image = _x11.XGetImage(self._display, window, 0, 0, attributes.width, attributes.height, _ALL_PLANES, _ZPIXMAP)
        if not image:
            return b"", b"", b""
        try:
            pixel = image.contents
            if pixel.bits_per_pixel != 32:
                raise RuntimeError(f"{pixel.bits_per_pixel} bits per pixel")
            # Everything is copied out of the image before it is freed.
            line, height = pixel.bytes_per_line, pixel.height
            data = ctypes.string_at(pixel.data, line * height)
        finally:
            _x11.XFree(ctypes.cast(image.contents.data, ctypes.c_void_p))
            _x11.XFree(ctypes.cast(image, ctypes.c_void_p))
        width = attributes.width * 4
        if line != width:
            data = b"".join(data[row * line:row * line + width] for row in range(height))
        # 24-bit TrueColor, least significant byte first: blue, green, red, pad.
        return data[2::4], data[1::4], data[0::4]


def channel_table(low, high):
    """A byte translation: 1 for a channel value within [low, high], else 0."""
    return bytes(1 if low <= value <= high else 0 for value in range(256))


def pixels_matching(channels, tables):
    """How many pixels have each channel within its table's range (one table per channel)."""
    # One byte per pixel, 1 where the channel is in range: the AND of the three, as big integers.
    match = -1
    for channel, table in zip(channels, tables):
        match &= int.from_bytes(channel.translate(table), "big")
    return match.bit_count() if match > 0 else 0
