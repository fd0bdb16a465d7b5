# Ninja job pools sized by memory: within one build, at most
# VESTREL_COMPILE_JOBS compilers and VESTREL_LINK_JOBS linkers run at once,
# whatever -j says. A sanitizer compile of a file using Beast or Asio needs up
# to 3 GiB and a sanitizer link of a test program about 2 GiB, so a machine
# with many cores and little memory would otherwise run out of it.
# scripts/compile-gate still limits compilers across build trees that share
# the machine. Both pools are at least 1 and at most the number of cores.
# Empty cache variables (the default) take their size from this machine's
# memory at each configure; a number overrides it.

set(VESTREL_COMPILE_JOBS "" CACHE STRING "Compilers at once in one build (empty: from memory)")
set(VESTREL_LINK_JOBS "" CACHE STRING "Linkers at once in one build (empty: from memory)")

# vestrel_jobs_for_memory(<out-var> <MiB per job>): how many jobs of that size
# fit in this machine's memory, clamped to 1...cores.
function(vestrel_jobs_for_memory out per_job_mib)
  cmake_host_system_information(RESULT memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  math(EXPR jobs "${memory_mib} / ${per_job_mib}")
  if(jobs GREATER cores)
    set(jobs ${cores})
  endif()
  if(jobs LESS 1)
    set(jobs 1)
  endif()
  set(${out} ${jobs} PARENT_SCOPE)
endfunction()

if(VESTREL_SANITIZE)
  set(compile_job_mib 3072)
else()
  set(compile_job_mib 2048)
endif()
if(VESTREL_COMPILE_JOBS)
  set(compile_jobs ${VESTREL_COMPILE_JOBS})
else()
  vestrel_jobs_for_memory(compile_jobs ${compile_job_mib})
endif()
if(VESTREL_LINK_JOBS)
  set(link_jobs ${VESTREL_LINK_JOBS})
else()
  vestrel_jobs_for_memory(link_jobs 2048)
endif()

set_property(GLOBAL APPEND PROPERTY JOB_POOLS vestrel_compile=${compile_jobs} vestrel_link=${link_jobs})
set(CMAKE_JOB_POOL_COMPILE vestrel_compile)
set(CMAKE_JOB_POOL_LINK vestrel_link)
message(STATUS "Job pools: ${compile_jobs} compilers, ${link_jobs} linkers at once")
