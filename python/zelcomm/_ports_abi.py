"""The C structures of the port calls (zelcomm.h: ZelPortInfo, ZelFoundController)."""
import ctypes


class PortInfo(ctypes.Structure):
    _fields_ = [
        ("device", ctypes.c_char * 128),
        ("byId", ctypes.c_char * 256),
        ("byPath", ctypes.c_char * 256),
        ("driver", ctypes.c_char * 64),
        ("usbId", ctypes.c_char * 16),
        ("serialNumber", ctypes.c_char * 128),
        ("manufacturer", ctypes.c_char * 128),
        ("product", ctypes.c_char * 128),
        ("accessError", ctypes.c_int),
        ("accessHint", ctypes.c_char * 192),
        ("holderPid", ctypes.c_int),
        ("holderCommand", ctypes.c_char * 64),
    ]


class FoundController(ctypes.Structure):
    _fields_ = [
        ("port", ctypes.c_char * 256),
        ("type", ctypes.c_int),
        ("model", ctypes.c_char * 32),
        ("singleAxis", ctypes.c_int),
        ("axes", ctypes.c_int),
        ("baudRate", ctypes.c_int),
        ("firmware", ctypes.c_char * 64),
        ("identify", ctypes.c_char * 80),
    ]
