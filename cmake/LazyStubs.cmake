# Writes the entry points through which audio-wendle reaches the media libraries it loads on
# first use (see platform/foundation/LazyLibraries.cpp), one for every function of theirs
# that the program's static libraries call.
#
#   cmake -DNM=nm -DOBJDUMP=objdump -DARCHIVES="a.a;b.a" -DDECODING="/x/libfoo.so;..."
#         -DOUTPUT_DEVICES="/x/libbar.so;..." -DOUTPUT=stubs.c -P LazyStubs.cmake
#
# DECODING and OUTPUT_DEVICES are the two groups the program loads at different times.
#
# Each entry point jumps through a slot that first holds a thunk: the thunk keeps the
# argument registers, has the library loaded and the function looked up, fills the slot and
# jumps on. Only x86-64 is written here; elsewhere the program links the libraries as usual.

cmake_policy(SET CMP0057 NEW)

set(called "")
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -u ${archive} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "U [A-Za-z_][A-Za-z0-9_]*" found "${out}")
  list(APPEND called ${found})
endforeach()
list(TRANSFORM called REPLACE "^U " "")
list(REMOVE_DUPLICATES called)

set(sonames "")
set(symbols "")
set(owners "")
set(groups "")
set(LIBRARIES ${DECODING} ${OUTPUT_DEVICES})
foreach(library IN LISTS DECODING)
  list(APPEND groups 0)
endforeach()
foreach(library IN LISTS OUTPUT_DEVICES)
  list(APPEND groups 1)
endforeach()
set(index 0)
foreach(library IN LISTS LIBRARIES)
  execute_process(COMMAND ${OBJDUMP} -p ${library} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  if(NOT out MATCHES "SONAME +([^\n ]+)")
    message(FATAL_ERROR "${library} has no SONAME")
  endif()
  list(APPEND sonames ${CMAKE_MATCH_1})
  execute_process(COMMAND ${NM} -D --defined-only ${library} OUTPUT_VARIABLE out COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "[0-9a-f]+ [A-Za-z] [A-Za-z_][A-Za-z0-9_]*" exported "${out}")
  foreach(line IN LISTS exported)
    string(REGEX MATCH "([A-Za-z]) ([A-Za-z0-9_]+)$" _ "${line}")
    set(kind ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    list(FIND called ${name} wanted)
    if(wanted EQUAL -1 OR name IN_LIST symbols)
      continue()
    endif()
    if(NOT kind MATCHES "^[TtWwi]$")
      message(FATAL_ERROR "${name} of ${library} is data (${kind}): it cannot be reached through a stub")
    endif()
    list(APPEND symbols ${name})
    list(APPEND owners ${index})
  endforeach()
  math(EXPR index "${index} + 1")
endforeach()

list(LENGTH symbols count)
list(LENGTH sonames libraryCount)
# platform/foundation/LazyLibraries.cpp keeps at most this many.
if(libraryCount GREATER 16)
  message(FATAL_ERROR "more than 16 libraries to load on first use")
endif()
set(text "/* Written by cmake/LazyStubs.cmake; not to be edited. */\n")
string(APPEND text "const unsigned wendleLazyLibraryCount = ${libraryCount};\n")
string(APPEND text "const char* const wendleLazyLibraries[] = {\n")
foreach(soname IN LISTS sonames)
  string(APPEND text "    \"${soname}\",\n")
endforeach()
string(APPEND text "};\nconst unsigned char wendleLazyLibraryGroup[] = {\n")
foreach(group IN LISTS groups)
  string(APPEND text "    ${group},\n")
endforeach()
string(APPEND text "};\nconst unsigned wendleLazySymbolCount = ${count};\nconst char* const wendleLazySymbols[] = {\n")
foreach(name IN LISTS symbols)
  string(APPEND text "    \"${name}\",\n")
endforeach()
string(APPEND text "};\nconst unsigned char wendleLazySymbolLibrary[] = {\n")
foreach(owner IN LISTS owners)
  string(APPEND text "    ${owner},\n")
endforeach()
string(APPEND text "};\n\n")

# The slots start at the thunks; wendleLazyResolve(index) returns the function's address.
string(APPEND text "__asm__(\n    \".data\\n\"\n    \".balign 8\\n\"\n    \".globl wendleLazySlots\\n\"\n    \".hidden wendleLazySlots\\n\"\n    \"wendleLazySlots:\\n\"\n")
set(i 0)
foreach(name IN LISTS symbols)
  string(APPEND text "    \".quad wendle_lazy_thunk_${i}\\n\"\n")
  math(EXPR i "${i} + 1")
endforeach()
string(APPEND text "    \".text\\n\"\n")
set(i 0)
foreach(name IN LISTS symbols)
  math(EXPR offset "${i} * 8")
  string(APPEND text "    \".globl ${name}\\n\" \".hidden ${name}\\n\" \".type ${name}, @function\\n\"\n")
  string(APPEND text "    \"${name}:\\n\" \"endbr64\\n\" \"jmp *wendleLazySlots+${offset}(%rip)\\n\"\n")
  string(APPEND text "    \"wendle_lazy_thunk_${i}:\\n\" \"endbr64\\n\" \"pushq $${i}\\n\" \"jmp wendle_lazy_bind\\n\"\n")
  math(EXPR i "${i} + 1")
endforeach()
# On entry the stack holds the index above the caller's return address. Every register that
# may carry an argument (%rax: the vector count of a variadic call) is kept across the call.
string(APPEND text [=[
    "wendle_lazy_bind:\n"
    "pushq %rbp\n"
    "movq %rsp, %rbp\n"
    "subq $192, %rsp\n"
    "andq $-16, %rsp\n"
    "movq %rdi, 0(%rsp)\n"
    "movq %rsi, 8(%rsp)\n"
    "movq %rdx, 16(%rsp)\n"
    "movq %rcx, 24(%rsp)\n"
    "movq %r8, 32(%rsp)\n"
    "movq %r9, 40(%rsp)\n"
    "movq %rax, 48(%rsp)\n"
    "movdqa %xmm0, 64(%rsp)\n"
    "movdqa %xmm1, 80(%rsp)\n"
    "movdqa %xmm2, 96(%rsp)\n"
    "movdqa %xmm3, 112(%rsp)\n"
    "movdqa %xmm4, 128(%rsp)\n"
    "movdqa %xmm5, 144(%rsp)\n"
    "movdqa %xmm6, 160(%rsp)\n"
    "movdqa %xmm7, 176(%rsp)\n"
    "movq 8(%rbp), %rdi\n"
    "call wendleLazyResolve\n"
    "movq %rax, %r11\n"
    "movq 0(%rsp), %rdi\n"
    "movq 8(%rsp), %rsi\n"
    "movq 16(%rsp), %rdx\n"
    "movq 24(%rsp), %rcx\n"
    "movq 32(%rsp), %r8\n"
    "movq 40(%rsp), %r9\n"
    "movq 48(%rsp), %rax\n"
    "movdqa 64(%rsp), %xmm0\n"
    "movdqa 80(%rsp), %xmm1\n"
    "movdqa 96(%rsp), %xmm2\n"
    "movdqa 112(%rsp), %xmm3\n"
    "movdqa 128(%rsp), %xmm4\n"
    "movdqa 144(%rsp), %xmm5\n"
    "movdqa 160(%rsp), %xmm6\n"
    "movdqa 176(%rsp), %xmm7\n"
    "movq %rbp, %rsp\n"
    "popq %rbp\n"
    "addq $8, %rsp\n"
    "jmp *%r11\n"
);
]=])

# Unchanged contents keep the file's time, so nothing relinks for nothing.
if(EXISTS ${OUTPUT})
  file(READ ${OUTPUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUTPUT} "${text}")
