# A cross build as MSVC does it, with clang-cl and lld-link, for hosts that
# use no C runtime: neither MSVC's runtime nor the Windows SDK is installed
# here, so MinGW's import libraries stand in for the system's, and the
# DLL tests' shim provides <cstdint>.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

find_program(ZEM_CLANG_CL NAMES clang-cl clang-cl-14 clang-cl-15 clang-cl-16 REQUIRED)
find_program(ZEM_LLD_LINK NAMES lld-link lld-link-14 lld-link-15 lld-link-16 REQUIRED)
find_program(ZEM_LLVM_RC NAMES llvm-rc llvm-rc-14 llvm-rc-15 llvm-rc-16 REQUIRED)
find_program(ZEM_LLVM_MT NAMES llvm-mt llvm-mt-14 llvm-mt-15 llvm-mt-16 REQUIRED)
set(CMAKE_CXX_COMPILER ${ZEM_CLANG_CL})
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${ZEM_LLD_LINK})
set(CMAKE_RC_COMPILER ${ZEM_LLVM_RC})
set(CMAKE_MT ${ZEM_LLVM_MT})

# Without a runtime, test programs cannot be linked: compiler checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(ZEM_MINGW_LIB /usr/x86_64-w64-mingw32/lib)
set(CMAKE_CXX_STANDARD_LIBRARIES "${ZEM_MINGW_LIB}/libkernel32.a ${ZEM_MINGW_LIB}/libwinmm.a")
set(CMAKE_CXX_FLAGS_INIT
    "/GS- /Zl /clang:-ffreestanding /clang:-fno-builtin -imsvc ${CMAKE_CURRENT_LIST_DIR}/../../../windows/msvc_shim")
set(CMAKE_EXE_LINKER_FLAGS_INIT /nodefaultlib)
