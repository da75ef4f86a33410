# Set-up, demo, tests and checks of the QORVAN package. Every target installs
# what it needs first.
R ?= R
RSCRIPT ?= Rscript

.PHONY: deps install demo test check bench format

# Rcpp comes from CRAN; testthat ships with the machine's R.
deps:
	@$(RSCRIPT) -e 'need <- setdiff(c("Rcpp", "testthat"), rownames(installed.packages())); if (length(need)) install.packages(need)'

install: deps
	$(R) CMD INSTALL --preclean --no-multiarch .

demo: install
	$(RSCRIPT) tools/demo.R

test: install
	$(RSCRIPT) tools/run-tests.R

check: deps
	rm -rf check && mkdir -p check
	cd check && $(R) CMD build .. && _R_CHECK_CRAN_INCOMING_REMOTE_=false $(R) CMD check --as-cran QORVAN_*.tar.gz

bench: install
	$(RSCRIPT) bench/bench.R

format:
	clang-format -i src/*.cpp src/*.h
