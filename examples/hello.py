"""Example application: loads every deliverable of the runtime and reports what it runs on."""

import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.logging import gofeze
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion, _SystemInfo
from tarvikrte._rfw.fwssys.fwerrh.satobi import _EFwErrorCode


def main() -> None:
    print(f"tarvikrte {_FwVersion._GetRteVersionInfo()}: {len(tarvikrte._DELIVERABLES)} modules loaded")
    print(f"  python   : {_SystemInfo._GetPythonVer()} (supported: {_SystemInfo._IsPyVersionSupported()})")
    print(f"  platform : {_SystemInfo._GetPlatform()}, "
          f"{'little' if _SystemInfo._IsLittleEndian() else 'big'} endian")
    print(f"  cpu cores: {_SystemInfo._GetCpuCoresCount()}")
    print(f"  GIL      : {'disabled' if _SystemInfo._IsGilDisabled() else 'enabled'}")

    # Without a running framework every log request goes to the early console logger.
    gofeze._XLogInfo("example: an info line of the task API")
    gofeze._XLogWarning("example: a warning line of the task API")
    gofeze._LogErrorEC(_EFwErrorCode.UE_00111, "example: a user error with its error code")


if __name__ == "__main__":
    main()
