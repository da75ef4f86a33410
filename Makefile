# Set-up, demo, tests and checks of the QORVAN package. Every target installs
# what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps suggests check-deps install demo test check bioccheck bench large format sanitize \
  valgrind gctorture sweep

# Rcpp comes from CRAN; testthat ships with the machine's R, and with it rlang and withr.
deps:
	@$(RSCRIPT) -e 'need <- setdiff(c("Rcpp", "testthat", "rlang", "withr"), rownames(installed.packages())); if (length(need)) install.packages(need)'

# The Suggests, from Debian's packages, installed where missing when this runs
# as root; otherwise the tests that need them are skipped.
SUGGESTS = Biostrings:r-bioc-biostrings BiocParallel:r-bioc-biocparallel \
  batchtools:r-cran-batchtools TFBSTools:r-bioc-tfbstools BiocCheck:r-bioc-bioccheck \
  TFMPvalue:r-cran-tfmpvalue GenomicRanges:r-bioc-genomicranges \
  Rsamtools:r-bioc-rsamtools rtracklayer:r-bioc-rtracklayer BSgenome:r-bioc-bsgenome \
  IRanges:r-bioc-iranges GenomeInfoDb:r-bioc-genomeinfodb S4Vectors:r-bioc-s4vectors \
  BiocGenerics:r-bioc-biocgenerics ggplot2:r-cran-ggplot2 ggrepel:r-cran-ggrepel ggseqlogo:r-cran-ggseqlogo \
  XVector:r-bioc-xvector SummarizedExperiment:r-bioc-summarizedexperiment Matrix:r-cran-matrix \
  stringi:r-cran-stringi VariantAnnotation:r-bioc-variantannotation
suggests:
	@missing=""; for pair in $(SUGGESTS); do \
	  $(RSCRIPT) -e "quit(status = !requireNamespace('$${pair%%:*}', quietly = TRUE))" \
	    2>/dev/null || missing="$$missing $${pair#*:}"; \
	done; \
	if [ -n "$$missing" ]; then \
	  if [ "$$(id -u)" = 0 ] && command -v apt-get >/dev/null; then \
	    apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else \
	    echo "Not installed (as root: apt-get install$$missing); their tests are skipped."; \
	  fi; \
	fi

# What R CMD check also needs: the vignette's knitr and markdown from CRAN, and
# from Debian's packages the tools for the manuals, README and NEWS, and PDF sizes.
CHECK_TOOLS = pandoc qpdf tidy texlive-latex-base texlive-latex-recommended \
  texlive-fonts-recommended
check-deps: deps
	@$(RSCRIPT) -e 'need <- setdiff(c("knitr", "markdown"), rownames(installed.packages())); if (length(need)) install.packages(need)'
	@for tool in pandoc pdflatex qpdf tidy; do command -v $$tool >/dev/null || missing=1; done; \
	  [ -z "$$missing" ] || \
	  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
	    --no-install-recommends $(CHECK_TOOLS); }

# A source install builds no vignettes: where knitr and markdown are there, the
# package is installed from a built tarball, vignette included.
install: deps
	@if $(RSCRIPT) -e 'quit(status = !all(vapply(c("knitr", "markdown"), requireNamespace, NA, quietly = TRUE)))'; then \
	  rm -rf check/build && mkdir -p check/build && cd check/build && \
	  $(R) CMD build ../.. && $(R) CMD INSTALL --no-multiarch QORVAN_*.tar.gz; \
	else \
	  $(R) CMD INSTALL --preclean --no-multiarch . && \
	  echo "The vignette is not installed: install knitr and markdown, then make install."; \
	fi

demo: install
	$(RSCRIPT) tools/demo.R

test: install suggests
	$(RSCRIPT) tools/run-tests.R

# R CMD check --as-cran on the built tarball, fails unless its Status is OK. The
# machine is offline, so the checks that ask a server (CRAN incoming, the time
# server behind the future-timestamp check, which then uses the local clock)
# are off. The PDF manual uses Times and the standard monospace font, as
# Debian's base TeX Live has no Inconsolata. An example's time includes the
# loading of the Suggests it is the first to use (Biostrings alone takes 2.5 s
# on a quiet host, and its first example 8 s on a shared 2-core one), so an
# example draws a NOTE only past 30 s rather than 5. CHECK_ARGS adds options
# to R CMD check: CI gives --no-tests, as it runs the suite itself twice.
CHECK_ARGS ?=
check: check-deps
	rm -rf check/cran && mkdir -p check/cran
	cd check/cran && $(R) CMD build ../.. && \
	  _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
	  _R_CHECK_EXAMPLE_TIMING_THRESHOLD_=30 \
	  R_RD4PDF="times,hyper" $(R) CMD check --as-cran $(CHECK_ARGS) QORVAN_*.tar.gz
	grep -q "^Status: OK" check/cran/QORVAN.Rcheck/00check.log

# BiocCheck on the built tarball (tools/bioccheck.R); fails on any error or
# warning. The checks that ask a server are off, as the machine is offline.
bioccheck: check-deps suggests
	rm -rf check/bioc && mkdir -p check/bioc
	cd check/bioc && $(R) CMD build ../.. && $(RSCRIPT) ../../tools/bioccheck.R QORVAN_*.tar.gz

bench: install suggests
	$(RSCRIPT) bench/bench.R
	$(RSCRIPT) bench/matrices.R
	$(RSCRIPT) bench/significance.R
	$(RSCRIPT) bench/ties.R
	$(RSCRIPT) bench/backends.R
	$(RSCRIPT) bench/transfer.R
	$(RSCRIPT) bench/kinase.R
	$(RSCRIPT) bench/motifs.R
	$(RSCRIPT) bench/strands.R 2e7
	$(RSCRIPT) bench/input.R
	$(RSCRIPT) bench/kernels.R
	$(RSCRIPT) bench/hits.R
	$(RSCRIPT) bench/gc-strings.R
	$(RSCRIPT) bench/regions.R
	$(RSCRIPT) bench/markov.R
	$(RSCRIPT) bench/variants.R --fraction=0.1

# Very large inputs (needs a few GB of memory).
large: install
	$(RSCRIPT) bench/large.R

format:
	clang-format -i src/*.cpp src/*.h

# AddressSanitizer and UndefinedBehaviorSanitizer: the package (and the test
# harness) built with tools/sanitize.mk into check/sanitize/lib, the suite run
# with the sanitizer runtime preloaded. R keeps memory until exit by design, so
# leak detection is off; any other report aborts the run with a non-zero status.
ASAN_LIB := $(shell gcc -print-file-name=libasan.so)
sanitize: deps
	rm -rf check/sanitize && mkdir -p check/sanitize/lib
	R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk $(R) CMD INSTALL --preclean --no-multiarch \
	  --no-test-load --library=check/sanitize/lib .
	QORVAN_MEMORY_TOOL=asan LD_PRELOAD=$(ASAN_LIB) ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 R_LIBS=$(CURDIR)/check/sanitize/lib \
	  R_MAKEVARS_USER=$(CURDIR)/tools/sanitize.mk $(RSCRIPT) tools/run-tests.R

# The suite under valgrind memcheck (slow: several minutes).
valgrind: install
	tools/valgrind.sh

# The main paths under gctorture(TRUE), which catches an unprotected R object.
gctorture: install
	QORVAN_GCTORTURE=true $(RSCRIPT) -e 'testthat::test_file("tests/testthat/test-gctorture.R", package = "QORVAN", load_package = "installed")'

# A seeded sweep of hostile calls over the front-door functions: each must
# return a result that keeps the package's rules or raise a "qorvan_error".
sweep: install
	$(RSCRIPT) tools/sweep.R 4000
