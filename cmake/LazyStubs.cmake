# Writes the entry points through which audio-wendle reaches the media libraries it loads on
# first use (see platform/foundation/LazyLibraries.cpp), one for every function of theirs
# that the program's static libraries call.
#
#   cmake -DNM=nm -DOBJDUMP=objdump -DARCHIVES="a.a;b.a" -DDECODING="/x/libfoo.so;..."
#         -DOUTPUT_DEVICES="/x/libbar.so;..." -DSEARCH_DIRS="/x;/y" -DOUTPUT=stubs.c -P LazyStubs.cmake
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

# Each group's libraries and all they depend on, each after its own dependencies: loaded one
# dlopen at a time, so that the dynamic loader's lock, which every other thread needs to
# start a thread or load a plugin, is held for one library at once, never for the hundred a
# single dlopen of the group would load. Sonames are found in SEARCH_DIRS; one not found
# there is left to the dlopen of what needs it.
# A library found through its user's run path (not the loader's own) is named by its path.
function(dependencies_first soname group run_dirs)
  get_property(seen GLOBAL PROPERTY lazy_seen_${group})
  if(soname IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY lazy_seen_${group} ${soname})
  set(path "")
  set(name ${soname})
  foreach(dir IN LISTS run_dirs SEARCH_DIRS)
    if(EXISTS "${dir}/${soname}")
      set(path "${dir}/${soname}")
      if(dir IN_LIST run_dirs AND NOT dir IN_LIST SEARCH_DIRS)
        set(name ${path})
      endif()
      break()
    endif()
  endforeach()
  if(path)
    get_property(known GLOBAL PROPERTY lazy_needed_known_${soname} SET)
    if(NOT known)
      execute_process(COMMAND ${OBJDUMP} -p ${path} OUTPUT_VARIABLE out RESULT_VARIABLE failed)
      set(needed "")
      set(own_dirs "")
      if(NOT failed)
        string(REGEX MATCHALL "NEEDED +[^\n ]+" needed "${out}")
        list(TRANSFORM needed REPLACE "^NEEDED +" "")
        if(out MATCHES "R(UN)?PATH +([^\n ]+)")
          get_filename_component(origin ${path} DIRECTORY)
          string(REPLACE ":" ";" own_dirs "${CMAKE_MATCH_2}")
          list(TRANSFORM own_dirs REPLACE "\\$ORIGIN|\\$\\{ORIGIN\\}" "${origin}")
        endif()
      endif()
      set_property(GLOBAL PROPERTY lazy_needed_known_${soname} ON)
      set_property(GLOBAL PROPERTY lazy_needed_${soname} "${needed}")
      set_property(GLOBAL PROPERTY lazy_run_dirs_${soname} "${own_dirs}")
    endif()
    get_property(needed GLOBAL PROPERTY lazy_needed_${soname})
    get_property(own_dirs GLOBAL PROPERTY lazy_run_dirs_${soname})
    foreach(dependency IN LISTS needed)
      dependencies_first(${dependency} ${group} "${own_dirs}")
    endforeach()
  endif()
  set_property(GLOBAL APPEND PROPERTY lazy_order_sonames ${name})
  set_property(GLOBAL APPEND PROPERTY lazy_order_groups ${group})
endfunction()
list(LENGTH sonames libraryCount)
math(EXPR last "${libraryCount} - 1")
foreach(i RANGE ${last})
  list(GET sonames ${i} soname)
  list(GET groups ${i} group)
  dependencies_first(${soname} ${group} "")
endforeach()
get_property(orderSonames GLOBAL PROPERTY lazy_order_sonames)
get_property(orderGroups GLOBAL PROPERTY lazy_order_groups)
list(LENGTH orderSonames orderCount)

list(LENGTH symbols count)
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
string(APPEND text "};\nconst unsigned wendleLazyLoadOrderCount = ${orderCount};\nconst char* const wendleLazyLoadOrder[] = {\n")
foreach(soname IN LISTS orderSonames)
  string(APPEND text "    \"${soname}\",\n")
endforeach()
string(APPEND text "};\nconst unsigned char wendleLazyLoadOrderGroup[] = {\n")
foreach(group IN LISTS orderGroups)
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
