# lit configuration for vy's end-to-end tests.
import os
import lit.formats

config.name = 'vy'
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = ['.test', '.s', '.c', '.cpp', '.ld']
config.excludes = ['Inputs', 'lit.cfg.py']
config.test_source_root = os.path.dirname(__file__)

bin_dir = lit_config.params.get('bin_dir')
if not bin_dir:
    lit_config.fatal('run through ctest, or pass --param bin_dir=BUILD')
# Each suite gets its own output directory: ctest runs the suites at once,
# and lit keeps a timing file in the directory.
config.test_exec_root = lit_config.params.get(
    'exec_dir', os.path.join(bin_dir, 'tests', 'lit-out'))

tools_dir = os.path.join(bin_dir, 'tests')
# The LLVM tools (FileCheck, llvm-mc, the readers) come from the directory the
# build found them in.
llvm_bin = lit_config.params.get('llvm_bin', '')
path = os.pathsep.join([p for p in (os.path.join(bin_dir, 'vy'), tools_dir, llvm_bin,
                                    config.environment.get('PATH', os.environ['PATH'])) if p])
config.environment['PATH'] = path
vy = os.path.join(bin_dir, 'vy', 'vy')
config.substitutions.append(('%vy', vy))
config.substitutions.append(('%tools', tools_dir))
# clang never falls back to the machine's default linker.
config.substitutions.append(('%clang_vy', 'clang --ld-path=' + vy))
config.substitutions.append(('%clangxx_vy', 'clang++ --ld-path=' + vy))
config.substitutions.append(('%clang_lld', 'clang -fuse-ld=lld'))

if lit_config.params.get('sanitize', 'OFF') in ('ON', '1', 'TRUE', 'True'):
    config.available_features.add('sanitize')
    config.environment['ASAN_OPTIONS'] = 'detect_leaks=0'
else:
    config.available_features.add('no-sanitize')
# Programs that map an image at 0x1000 (a.out QMAGIC) run only where the
# kernel allows mappings that low.
try:
    with open('/proc/sys/vm/mmap_min_addr') as f:
        if int(f.read().strip()) <= 4096:
            config.available_features.add('low-mmap')
except (OSError, ValueError):
    pass
for var in ('HOME', 'TMPDIR'):
    if var in os.environ:
        config.environment[var] = os.environ[var]
