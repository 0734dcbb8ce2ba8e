"""Example application: loads every deliverable of the runtime and reports what it runs on."""

import tarvikrte
from tarvikrte._rfw.fwssys.fwcore.types.sidalir import _FwVersion, _SystemInfo


def main() -> None:
    print(f"tarvikrte {_FwVersion._GetRteVersionInfo()}: {len(tarvikrte._DELIVERABLES)} modules loaded")
    print(f"  python   : {_SystemInfo._GetPythonVer()} (supported: {_SystemInfo._IsPyVersionSupported()})")
    print(f"  platform : {_SystemInfo._GetPlatform()}, "
          f"{'little' if _SystemInfo._IsLittleEndian() else 'big'} endian")
    print(f"  cpu cores: {_SystemInfo._GetCpuCoresCount()}")
    print(f"  GIL      : {'disabled' if _SystemInfo._IsGilDisabled() else 'enabled'}")


if __name__ == "__main__":
    main()
