function kelvora_batch_drt(input_dir, output_dir, drttools_dir, method, drt_type, lambda_value, ...
                           coeff_value, derivative_order, data_used, inductance_mode, shape_control)
%KELVORA_BATCH_DRT  DRT of every staged spectrum of a Nerovix run with the DRTtools toolbox.
%
%   kelvora_batch_drt(INPUT_DIR, OUTPUT_DIR, DRTTOOLS_DIR, METHOD, DRT_TYPE, LAMBDA_VALUE,
%                     COEFF_VALUE, DERIVATIVE_ORDER, DATA_USED, INDUCTANCE_MODE, SHAPE_CONTROL)
%
%   Nerovix starts MATLAB once per batch with "matlab -batch" on a statement that calls this
%   function; every argument is a character vector (numbers as their decimal text).
%
%   Each spectrum is inverted with the toolbox's own functions (DRTTOOLS_DIR/src), the way the
%   toolbox's program does it: Gaussian radial basis functions centred at tau = 1/f of the
%   measured frequencies, a penalty on the 1st or 2nd derivative of gamma, and a bounded quadratic
%   programme for [L; R_inf; x] with every entry non-negative (the ridge solution).
%
%   Options, as the toolbox names them:
%     METHOD            'simple'  the ridge solution
%                       'credit'  the ridge solution with its Bayesian credible band: the mean and
%                                 the 0.5 % and 99.5 % quantiles of samples of the truncated
%                                 Gaussian posterior (Hamiltonian Monte Carlo)
%                       'bht'     the Bayesian Hilbert transform: the DRT of the real part and of
%                                 the imaginary part with hyperparameters by maximum evidence, and
%                                 the scores of how well the two parts agree (1 = consistent)
%                       'peak'    Gaussian peaks (on the ln tau axis) fitted to the ridge solution;
%                                 as many as the ridge curve has peaks (local maxima at least 5 %
%                                 of its highest value above the valleys around them)
%     DRT_TYPE          1 gamma over tau, 2 gamma over frequency, 3 g over tau, 4 g over frequency
%     LAMBDA_VALUE      regularisation parameter (> 0; 'bht' estimates its own)
%     COEFF_VALUE       FWHM coefficient or shape factor of the basis functions (> 0)
%     DERIVATIVE_ORDER  '1st-order' or '2nd-order'
%     DATA_USED         'Combined Re-Im Data', 'Re Data' or 'Im Data' ('bht' uses both parts)
%     INDUCTANCE_MODE   1 fit without inductance, 2 fit with a series inductance, 3 leave out the
%                       inductive points (Z'' > 0) and fit without inductance ('bht' always fits
%                       the inductance to the imaginary part, as the toolbox does)
%     SHAPE_CONTROL     'FWHM Coefficient' or 'Shape Factor'
%
%   INPUT_DIR holds one file "<name>.txt" per spectrum: no header, one line per point with
%   frequency (Hz), Z' (Ohm) and Z'' (Ohm, capacitive points negative) separated by tabs.
%   For each of them this function writes "<name>_DRT.txt" into OUTPUT_DIR, CR LF line ends, in
%   the layout of the toolbox's own export:
%
%       L, <series inductance, H>          NaN when the data used cannot determine it
%       R, <high-frequency resistance, Ohm> NaN when the data used cannot determine it
%       then, after the method:
%       simple  "tau, gamma(tau)" (or "freq, gamma(freq)", "tau, g(tau)", "freq, g(freq)" after
%               DRT_TYPE) and one row "%e, %e " per point
%       credit  "tau, MAP gamma, Mean gamma, Upperbound gamma, Lowerbound gamma" (g and freq
%               likewise) and rows of five numbers; MAP is the ridge solution
%       bht     the eight score lines "s_res_re, <1 sigma>, <2 sigma>, <3 sigma>", "s_res_im, ...",
%               "s_mu_re, <s>", "s_mu_im", "s_HD_re", "s_HD_im", "s_JSD_re", "s_JSD_im", then
%               "tau, gamma_Re, gamma_Im" (g and freq likewise) and rows of three numbers: the
%               DRT from the real part and from the imaginary part
%       peak    "peak number, amplitude gamma (Ohm), centre ln(tau/s), sigma ln(tau), tau (s),
%               R (Ohm)" and one row per peak (gamma = amplitude*exp(-(ln tau - centre)^2 /
%               (2 sigma^2)), R = amplitude*sigma*sqrt(2 pi) its area), then "ridge DRT, tau (s),
%               gamma (Ohm)" and the rows "%e, %e " of the ridge solution the peaks were fitted to
%
%   with tau in s, freq = 1/(2*pi*tau) in Hz (the frequency whose angular frequency is 1/tau),
%   gamma on the ln(tau) axis in Ohm and g = gamma/tau in Ohm/s. 'bht' also prints its scores on
%   standard output.
%
%   'credit' and 'bht' draw random numbers: the generator starts from the same state for every
%   spectrum, so the same data give the same result.
%
%   Progress goes to standard output, one line each, fields separated by tabs:
%       VQX_STAGE     init                         MATLAB and the toolbox are ready
%       VQX_PROGRESS  <k>  <n>  <input file name>  spectrum k of n is being inverted
%
%   A spectrum that fails is reported on standard error and skipped. The function raises an
%   error (and MATLAB exits with a non-zero code) when the toolbox cannot be used, an option is
%   not understood, or no spectrum could be inverted at all.
%
%   MATLAB uses quadprog, fmincon ('peak') and fminunc ('bht') of the Optimization Toolbox, as the
%   toolbox's program does. GNU Octave uses its built-in qp in place of quadprog and sqp in place
%   of fmincon, and for 'credit' the bridge's kelvora_hmc_truncated, the toolbox's sampler run for
%   many chains side by side (one chain at a time takes minutes per spectrum in Octave). Where no
%   normpdf or mvnrnd is installed (Statistics Toolbox; Octave has none), 'bht' uses the bridge's
%   own (folder "compat").

if nargin ~= 11
    error('kelvora_batch_drt:arguments', 'kelvora_batch_drt expects 11 arguments, got %d', nargin);
end
args = {input_dir, output_dir, drttools_dir, method, drt_type, lambda_value, coeff_value, ...
        derivative_order, data_used, inductance_mode, shape_control};
for k = 1:numel(args)
    if ~ischar(args{k})
        error('kelvora_batch_drt:arguments', 'argument %d must be a character vector', k);
    end
end

opts = struct();
opts.method = choice_option('method', lower(strtrim(method)), {'simple', 'credit', 'bht', 'peak'});
opts.drt_type = whole_number_option('drt_type', drt_type, 1, 4);
opts.lambda = positive_option('lambda_value', lambda_value);
opts.coeff = positive_option('coeff_value', coeff_value);
opts.derivative_order = choice_option('derivative_order', derivative_order, {'1st-order', '2nd-order'});
opts.data_used = choice_option('data_used', data_used, {'Combined Re-Im Data', 'Re Data', 'Im Data'});
opts.inductance_mode = whole_number_option('inductance_mode', inductance_mode, 1, 3);
opts.shape_control = choice_option('shape_control', shape_control, {'FWHM Coefficient', 'Shape Factor'});

if exist(input_dir, 'dir') ~= 7
    error('kelvora_batch_drt:input', 'input folder not found: %s', input_dir);
end
if exist(output_dir, 'dir') ~= 7
    error('kelvora_batch_drt:output', 'output folder not found: %s', output_dir);
end

prepare_drttools(drttools_dir, opts.method);
emit_line(sprintf('VQX_STAGE\tinit'));

listing = dir(fullfile(input_dir, '*.txt'));
listing = listing(~[listing.isdir]);
names = sort({listing.name});
n = numel(names);
written = 0;
for k = 1:n
    name = names{k};
    [~, stem] = fileparts(name);
    emit_line(sprintf('VQX_PROGRESS\t%d\t%d\t%s', k, n, name));
    result_path = fullfile(output_dir, [stem '_DRT.txt']);
    try
        [freq, Z] = read_staged_spectrum(fullfile(input_dir, name));
        res = method_drt(freq, Z, opts);
        check_result(res);
        write_result(result_path, res, opts.drt_type);
        if strcmp(res.method, 'bht')
            print_scores(name, res.scores);
        end
        written = written + 1;
    catch err
        fprintf(2, 'kelvora_batch_drt: %s: %s\n', name, err.message);
        if exist(result_path, 'file') == 2
            delete(result_path);  % never leave a half-written result behind
        end
    end
end
if n > 0 && written == 0
    error('kelvora_batch_drt:noResults', 'none of the %d spectra could be inverted', n);
end
end

% -------------------------------------------------------------------------------------------
% Staged input and result files

function [freq, Z] = read_staged_spectrum(path)
% Frequency (Hz, column) and complex impedance Z = Z' + 1i*Z'' (Ohm, column) of one staged file.
% Points with a value that is not finite, or a frequency that is not positive, are left out.
text = fileread(path);
lines = regexp(text, '\n', 'split');
rows = zeros(0, 3);
for i = 1:numel(lines)
    line = strtrim(lines{i});
    if isempty(line)
        continue;
    end
    fields = regexp(line, '\t', 'split');
    if numel(fields) ~= 3
        error('kelvora_batch_drt:input', 'line %d: expected frequency, Z'' and Z'''' separated by tabs', i);
    end
    rows(end + 1, :) = str2double(fields); %#ok<AGROW>
end
keep = all(isfinite(rows), 2) & rows(:, 1) > 0;
if any(~keep)
    fprintf(2, 'kelvora_batch_drt: %s: %d point(s) without finite values left out\n', path, sum(~keep));
end
rows = rows(keep, :);
if size(rows, 1) < 3
    error('kelvora_batch_drt:input', 'fewer than 3 usable points');
end
freq = rows(:, 1);
Z = complex(rows(:, 2), rows(:, 3));
end

function check_result(res)
if numel(res.tau) ~= numel(res.gamma) || isempty(res.tau)
    error('kelvora_batch_drt:result', 'the toolbox gave no tau/gamma pair of equal length');
end
if any(~isfinite(res.tau) | res.tau <= 0)
    error('kelvora_batch_drt:result', 'the toolbox gave relaxation times that are not positive');
end
if any(~isfinite(res.gamma))
    error('kelvora_batch_drt:result', 'the toolbox gave a DRT that is not finite');
end
if any(~isfinite(res.extra(:))) || (isfield(res, 'peaks') && any(~isfinite(res.peaks(:))))
    error('kelvora_batch_drt:result', 'the %s run gave values that are not finite', res.method);
end
end

function write_result(path, res, drt_type)
% The result file of one spectrum (layout in the help text above).
tau = res.tau(:);
ys = [res.gamma(:), res.extra];  % gamma first, then the method's further columns
freq = 1 ./ (2 * pi * tau);
switch res.method
    case 'credit'
        names = {'MAP %s', 'Mean %s', 'Upperbound %s', 'Lowerbound %s'};
    case 'bht'
        names = {'%s_Re', '%s_Im'};
    otherwise
        names = {'%s(%s)'};
end
fid = fopen(path, 'w');  % binary mode: the CR LF below is written as it stands
if fid < 0
    error('kelvora_batch_drt:output', 'cannot write %s', path);
end
try
    fprintf(fid, 'L, %e \r\n', res.L);
    fprintf(fid, 'R, %e \r\n', res.R_inf);
    if strcmp(res.method, 'bht')
        sc = res.scores;
        fprintf(fid, 's_res_re, %f, %f, %f\r\n', sc.s_res_re);
        fprintf(fid, 's_res_im, %f, %f, %f\r\n', sc.s_res_im);
        for key = {'s_mu_re', 's_mu_im', 's_HD_re', 's_HD_im', 's_JSD_re', 's_JSD_im'}
            fprintf(fid, '%s, %f \r\n', key{1}, sc.(key{1}));
        end
    end
    if strcmp(res.method, 'peak')
        P = res.peaks;  % one row per peak: amplitude, centre, sigma
        fprintf(fid, 'peak number, amplitude gamma (Ohm), centre ln(tau/s), sigma ln(tau), tau (s), R (Ohm)\r\n');
        for k = 1:size(P, 1)
            fprintf(fid, '%d, %e, %e, %e, %e, %e\r\n', k, P(k, 1), P(k, 2), P(k, 3), exp(P(k, 2)), ...
                    P(k, 1) * P(k, 3) * sqrt(2 * pi));
        end
        fprintf(fid, 'ridge DRT, tau (s), gamma (Ohm)\r\n');
        fprintf(fid, '%e, %e \r\n', [tau, ys(:, 1)].');
    else
        % x column and y columns after the DRT type; g = gamma/tau
        if drt_type == 1 || drt_type == 3
            xname = 'tau';  x = tau;
        else
            xname = 'freq';  x = freq;
        end
        if drt_type >= 3
            yname = 'g';  ys = ys ./ tau;
        else
            yname = 'gamma';
        end
        header = xname;
        for k = 1:numel(names)
            if strcmp(names{k}, '%s(%s)')
                header = [header ', ' sprintf(names{k}, yname, xname)]; %#ok<AGROW>
            else
                header = [header ', ' sprintf(names{k}, yname)]; %#ok<AGROW>
            end
        end
        row = [repmat('%e, ', 1, size(ys, 2)) '%e \r\n'];
        fprintf(fid, '%s \r\n', header);
        fprintf(fid, row, [x, ys].');
    end
catch err
    fclose(fid);
    rethrow(err);
end
if fclose(fid) ~= 0
    error('kelvora_batch_drt:output', 'cannot complete %s', path);
end
end

function print_scores(name, sc)
% The Hilbert-transform scores on standard output, as the toolbox's program prints them.
emit_line(sprintf('BHT scores of %s (1 = real and imaginary parts agree):', name));
emit_line(sprintf('s_res_re = %f %f %f', sc.s_res_re));
emit_line(sprintf('s_res_im = %f %f %f', sc.s_res_im));
for key = {'s_mu_re', 's_mu_im', 's_HD_re', 's_HD_im', 's_JSD_re', 's_JSD_im'}
    emit_line(sprintf('%s = %f', key{1}, sc.(key{1})));
end
end

% -------------------------------------------------------------------------------------------
% Options and output

function value = positive_option(name, text)
value = str2double(text);
if ~isfinite(value) || value <= 0
    error('kelvora_batch_drt:options', '%s must be a positive number, got "%s"', name, text);
end
end

function value = whole_number_option(name, text, lo, hi)
value = str2double(text);
if ~isfinite(value) || value ~= round(value) || value < lo || value > hi
    error('kelvora_batch_drt:options', '%s must be a whole number from %d to %d, got "%s"', name, lo, hi, text);
end
end

function value = choice_option(name, text, choices)
if ~any(strcmp(text, choices))
    error('kelvora_batch_drt:options', '%s must be one of %s; got "%s"', name, ...
          strjoin(strcat('"', choices, '"'), ', '), text);
end
value = text;
end

function emit_line(line)
% One line on standard output, passed on at once (Nerovix shows progress while the batch runs).
fprintf(1, '%s\n', line);
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    fflush(stdout);
end
end


% -------------------------------------------------------------------------------------------
% The toolbox: its own functions, called as its program calls them in its regularisation step.

function names = toolbox_functions(method)
% What the bridge calls in DRTTOOLS_DIR/src for METHOD, and what those call in turn. The back end
% checks the same lists before it starts MATLAB (drttools_bridge_files in bridges/matlab_drt.cpp).
names = {'compute_epsilon', 'assemble_A_re', 'assemble_A_im', 'assemble_M_1', 'assemble_M_2', ...
         'quad_format', 'quad_format_combined', 'map_array_to_gamma', ...
         'g_i', 'g_ii', 'inner_prod_rbf_1', 'inner_prod_rbf_2'};
switch method
    case 'credit'
        names = [names, {'HMC_exact', 'quantile_alter'}];
    case 'bht'
        names = [names, {'HT_single_est', 'NMLL_fct', 'EIS_score', 'res_score', 'SHD', 'JSD'}];
    case 'peak'
        names = [names, {'gauss_fct'}];
end
end

function prepare_drttools(drttools_dir, method)
% Puts the toolbox's src folder on the path and checks that every function the bridge needs is
% there, and that the solvers it calls are available.
if exist(drttools_dir, 'dir') ~= 7
    error('kelvora_batch_drt:toolbox', 'DRTtools folder not found: %s', drttools_dir);
end
src = fullfile(drttools_dir, 'src');
names = toolbox_functions(method);
missing = {};
for k = 1:numel(names)
    if exist(fullfile(src, [names{k} '.m']), 'file') ~= 2
        missing{end + 1} = ['src/' names{k} '.m']; %#ok<AGROW>
    end
end
if ~isempty(missing)
    error('kelvora_batch_drt:toolbox', 'the DRTtools folder %s lacks %s', drttools_dir, strjoin(missing, ', '));
end
addpath(src);
% normpdf and mvnrnd (the toolbox's JSD) where this MATLAB or Octave has none: at the end of the
% path, so that installed ones come first.
addpath(fullfile(fileparts(mfilename('fullpath')), 'compat'), '-end');
if ~running_octave()
    switch method
        case 'bht'
            needed = {'fminunc'};
        case 'peak'
            needed = {'quadprog', 'fmincon'};
        otherwise
            needed = {'quadprog'};
    end
    for k = 1:numel(needed)
        if exist(needed{k}) ~= 2 %#ok<EXIST>
            error('kelvora_batch_drt:toolbox', '%s (Optimization Toolbox) is not available in this MATLAB', needed{k});
        end
    end
end
end

function yes = running_octave()
yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end

function seed_random()
% The same random numbers for every spectrum: a result can be reproduced from its data.
if running_octave()
    rand('state', 0); %#ok<RAND>
    randn('state', 0); %#ok<RAND>
else
    rng(0, 'twister');
end
end

function res = method_drt(freq, Z, opts)
% The result of one spectrum for the requested method: tau (ascending), gamma, L, R_inf, the
% method's further columns (extra, one row per tau) and, for 'bht', its scores, for 'peak', its
% peaks.
[freq, Z] = prepare_spectrum(freq, Z, opts);
switch opts.method
    case 'bht'
        res = bht_drt(freq, Z, opts);
    otherwise
        fit = ridge_fit(freq, Z, opts);
        res = fine_result(fit, fit.x(3:end));
        res.L = fit.L;
        res.R_inf = fit.R_inf;
        if strcmp(opts.method, 'credit')
            res.extra = credit_band(fit, opts);
        elseif strcmp(opts.method, 'peak')
            res.peaks = peak_fit(res.tau, res.gamma, fit.freq);
        end
end
res.method = opts.method;
end

function [freq, Z] = prepare_spectrum(freq, Z, opts)
% Descending frequencies (the toolbox's order), without the inductive points in inductance mode 3.
[freq, order] = sort(freq(:), 'descend');
Z = Z(order);
if any(diff(freq) == 0)
    error('kelvora_batch_drt:input', 'a frequency occurs more than once');
end
if opts.inductance_mode == 3
    keep = imag(Z) <= 0;
    freq = freq(keep);
    Z = Z(keep);
end
if numel(freq) < 3
    error('kelvora_batch_drt:input', 'fewer than 3 usable points');
end
end

function freq_fine = fine_grid(freq)
% The grid of the result: ten points per measured point, half a decade beyond the data.
taumax = ceil(max(log10(1 ./ freq))) + 0.5;
taumin = floor(min(log10(1 ./ freq))) - 0.5;
freq_fine = logspace(-taumin, -taumax, 10 * numel(freq));
end

function res = fine_result(fit, weights, more)
% gamma of the basis weights (and of each column of MORE) on the fine grid, tau ascending.
if nargin < 3
    more = zeros(numel(weights), 0);
end
W = [weights(:), more];
G = zeros(numel(fit.freq_fine), size(W, 2));
for k = 1:size(W, 2)
    gk = map_array_to_gamma(fit.freq_fine, fit.freq, W(:, k), fit.epsilon, fit.rbf_type);
    G(:, k) = gk(:);
end
[res.tau, order] = sort(1 ./ fit.freq_fine(:));
res.gamma = G(order, 1);
res.extra = G(order, 2:end);
end

function fit = ridge_fit(freq, Z, opts)
% The toolbox's ridge regularisation of one spectrum (descending frequencies).
%   fit.x  [L; R_inf; basis weights];  fit.L, fit.R_inf as the data determine them (else NaN, or
%   0 for an inductance left out by choice); fit.used  the entries the data determine; and the
%   toolbox's matrices for the runs that build on the ridge solution.
fit.rbf_type = 'Gaussian';
fit.freq = freq;
fit.Z = Z;
n = numel(freq);
with_L = opts.inductance_mode == 2;
fit.freq_fine = fine_grid(freq);

fit.epsilon = compute_epsilon(freq, opts.coeff, fit.rbf_type, opts.shape_control);
A_re = assemble_A_re(freq, fit.epsilon, fit.rbf_type);
A_im = assemble_A_im(freq, fit.epsilon, fit.rbf_type);
A_re(:, 2) = 1;
if with_L
    A_im(:, 1) = 2 * pi * freq;
end
switch opts.derivative_order
    case '1st-order'
        M = assemble_M_1(freq, fit.epsilon, fit.rbf_type);
    otherwise
        M = assemble_M_2(freq, fit.epsilon, fit.rbf_type);
end

b_re = real(Z);
b_im = imag(Z);
switch opts.data_used
    case 'Combined Re-Im Data'
        [H, f] = quad_format_combined(A_re, A_im, b_re, b_im, M, opts.lambda);
        knows_L = with_L;
        knows_R = true;
    case 'Im Data'
        [H, f] = quad_format(A_im, b_im, M, opts.lambda);
        knows_L = with_L;
        knows_R = false;
    otherwise
        [H, f] = quad_format(A_re, b_re, M, opts.lambda);
        knows_L = false;
        knows_R = true;
end

% Entries the data cannot determine are held at zero instead of being left to the solver.
fit.used = [knows_L; knows_R; true(n, 1)];
x = solve_bounded_qp(H, f(:), fit.used, max(abs(Z)), 2 * pi * min(freq));
if any(~isfinite(x))
    error('kelvora_batch_drt:result', 'the quadratic programme gave values that are not finite');
end
fit.x = x;
fit.A_re = A_re;
fit.A_im = A_im;
fit.M = M;
fit.lambda = opts.lambda;
fit.data_used = opts.data_used;
fit.L = NaN;
fit.R_inf = NaN;
if knows_L
    fit.L = x(1);
elseif ~with_L
    fit.L = 0;  % fitted without inductance
end
if knows_R
    fit.R_inf = x(2);
end
end

function band = credit_band(fit, opts) %#ok<INUSD>
% Mean, upper (99.5 %) and lower (0.5 %) bound of gamma under the posterior the toolbox's program
% builds around the ridge solution: Gaussian with the noise level of the ridge residuals, the
% ridge penalty as prior, restricted to non-negative basis weights. Columns: mean, upper, lower.
A_re = fit.A_re;
A_im = fit.A_im;
b_re = real(fit.Z);
b_im = imag(fit.Z);
x = fit.x;
switch fit.data_used
    case 'Combined Re-Im Data'
        sigma = std([A_re * x - b_re; A_im * x - b_im]);
        P = A_re.' * A_re + A_im.' * A_im;
        r = A_re.' * b_re + A_im.' * b_im;
    case 'Im Data'
        sigma = std(A_im * x - b_im);
        P = A_im.' * A_im;
        r = A_im.' * b_im;
    otherwise
        sigma = std(A_re * x - b_re);
        P = A_re.' * A_re;
        r = A_re.' * b_re;
end
if ~(sigma > 0)
    error('kelvora_batch_drt:credit', 'the ridge solution fits the data exactly: no noise level to build a band on');
end
Sigma_inv = (P + fit.lambda * fit.M) / sigma ^ 2;
Sigma_inv = (Sigma_inv + Sigma_inv.') / 2;
% The mean of the unrestricted posterior, over the entries the data determine (an inductance or
% resistance held at zero has no row in the system: solving with it would be singular).
u = fit.used;
mu = zeros(size(x));
mu(u) = Sigma_inv(u, u) \ (r(u) / sigma ^ 2);
mu = mu(3:end);
Sigma_inv = Sigma_inv(3:end, 3:end);
n = numel(mu);
seed_random();
if running_octave()
    % 100 chains, each dropping its first 15 samples (started on the walls, a chain needs about
    % that many to forget its start) and keeping 15: as many samples as the toolbox's program keeps.
    Xs = kelvora_hmc_truncated(Sigma_inv, mu, x(3:end), 100, 15, 15);
else
    % The toolbox's sampler as its program calls it: 2000 samples, the first 499 dropped.
    start = max(x(3:end), 1e-10 * max([1; abs(mu); abs(x(3:end))]));
    Sigma = inv(Sigma_inv); %#ok<NASGU> used inside evalc
    evalc('Xs = HMC_exact(eye(n), eps * ones(n, 1), Sigma, mu, true, 2000, start);');  % quiet: it counts its samples
    if any(isnan(Xs(:)))
        error('kelvora_batch_drt:credit', 'the sampler could not start from the ridge solution');
    end
    Xs = Xs(:, 500:end);
end
lower = quantile_alter(Xs, 0.005, 2, 'R-5');
upper = quantile_alter(Xs, 0.995, 2, 'R-5');
band = fine_result(fit, mean(Xs, 2), [upper(:), lower(:)]);
band = [band.gamma, band.extra];
end

function res = bht_drt(freq, Z, opts)
% The toolbox's Bayesian Hilbert transform, as its program runs it: a DRT of the real part (with
% R_inf) and one of the imaginary part (with L), hyperparameters by maximum evidence from a random
% start, and the scores of how well each part predicts the other.
rbf_type = 'Gaussian';
N = numel(freq);
omega = 2 * pi * freq;
epsilon = compute_epsilon(freq, opts.coeff, rbf_type, opts.shape_control);
A_re_0 = assemble_A_re(freq, epsilon, rbf_type);
A_im_0 = assemble_A_im(freq, epsilon, rbf_type);
A_H_re = A_re_0(:, 3:end);
A_H_im = A_im_0(:, 3:end);
A_re = [ones(N, 1), A_H_re];
A_im = [omega, A_H_im];
b_re = real(Z);
b_im = imag(Z);
switch opts.derivative_order
    case '1st-order'
        M = assemble_M_1(freq, epsilon, rbf_type);
    otherwise
        M = assemble_M_2(freq, epsilon, rbf_type);
end
M = M(2:end, 2:end);

% The program retries from new random starts until the evidence can be maximised; a bounded
% number of them here, so that a hopeless spectrum ends with a reason.
seed_random();
out_re = [];
for attempt = 1:20
    theta_0 = 10 .^ (8 * rand(3, 1) - 4);
    try
        % quiet: the toolbox has its optimiser print every iteration
        evalc('out_re = HT_single_est(theta_0, b_re, A_re, A_H_im, M, N, N);');
        evalc('out_im = HT_single_est(out_re.theta, b_im, A_im, A_H_re, M, N, N);');
        break;
    catch
        out_re = [];
    end
end
if isempty(out_re)
    error('kelvora_batch_drt:bht', 'the evidence could not be maximised from 20 random starts');
end
res.scores = EIS_score(theta_0, freq, Z, out_re, out_im, 50000);
res.L = out_im.mu_gamma(1);
res.R_inf = out_re.mu_gamma(1);
fit.freq = freq;
fit.freq_fine = fine_grid(freq);
fit.epsilon = epsilon;
fit.rbf_type = rbf_type;
g = fine_result(fit, out_re.mu_gamma(2:end), out_im.mu_gamma(2:end));
res.tau = g.tau;
res.gamma = g.gamma;
res.extra = g.extra;
end

function P = peak_fit(tau, gamma, freq)
% Gaussian peaks on the ln(tau) axis fitted to the ridge solution the way the toolbox's program
% does it: start with one peak at the highest gamma, fit, then add a peak where the fit is worst,
% and fit all peaks together again, until there are as many as the ridge curve shows. Returns
% one row per peak: amplitude (Ohm), centre ln(tau/s), sigma.
n_peak = count_ridge_peaks(gamma);
tau = tau(:);
gamma = gamma(:);
ln_tau = log(tau);
width0 = mean(diff(log(1 ./ freq)));  % the spacing of the collocation points
bounds_lo = [0, min(ln_tau), 0];
bounds_hi = [Inf, max(ln_tau), Inf];
[peak_value, at] = max(gamma);
p_ref = [peak_value, centre_guess(tau(at)), width0];
p_init = ones(size(p_ref));
lb = bounds_lo;
ub = bounds_hi;
for n = 1:n_peak
    sq_residual = @(p) sum((reshape(gauss_fct(tau, p_ref, p), [], 1) - gamma) .^ 2);
    p_fit = bounded_minimum(sq_residual, p_init, lb, ub);
    if n < n_peak
        [~, at] = max(abs(reshape(gauss_fct(tau, p_ref, p_fit), [], 1) - gamma));
        p_ref = [p_ref .* p_fit, gamma(at), centre_guess(tau(at)), width0];
        p_init = ones(size(p_ref));
        lb = [lb, bounds_lo]; %#ok<AGROW>
        ub = [ub, bounds_hi]; %#ok<AGROW>
    end
end
P = reshape(p_ref .* p_fit, 3, n_peak).';
P(:, 3) = abs(P(:, 3));
[~, order] = sort(P(:, 2));
P = P(order, :);
end

function c = centre_guess(tau)
% ln(tau) of a starting peak; never exactly 0, which the scaled fit could not move.
c = log(tau);
if abs(tau - 1) < eps
    c = log(tau + eps);
end
end

function n = count_ridge_peaks(gamma)
% Local maxima of the curve that rise at least 5 % of its highest value above the lower of the
% two valleys that separate them from higher ground (their prominence); at least 1.
gamma = gamma(:);
top = max(gamma);
n = 0;
m = numel(gamma);
for i = 2:m - 1
    if gamma(i) > gamma(i - 1) && gamma(i) >= gamma(i + 1)
        left = i - 1;
        while left > 1 && gamma(left) <= gamma(i)
            left = left - 1;
        end
        right = i + 1;
        while right < m && gamma(right) <= gamma(i)
            right = right + 1;
        end
        base_left = min(gamma(left:i));
        base_right = min(gamma(i:right));
        if gamma(i) - max(base_left, base_right) >= 0.05 * top
            n = n + 1;
        end
    end
end
n = max(n, 1);
end

function p = bounded_minimum(fun, p0, lb, ub)
% The minimum of FUN within bounds: fmincon as the toolbox's program calls it, or Octave's sqp.
if running_octave()
    hi = ub;
    hi(~isfinite(hi)) = realmax;
    [p, ~, info] = sqp(p0(:), @(q) fun(q.'), [], [], lb(:), hi(:), 1000, 1e-12);
    if info ~= 101 && info ~= 104
        error('kelvora_batch_drt:peak', 'sqp could not fit the peaks (status %d)', info);
    end
    p = p.';
else
    options = optimset('algorithm', 'active-set', 'Display', 'off', 'TolFun', 1e-15, 'TolX', 1e-15, ...
                       'MaxFunEvals', 1e5, 'MaxIter', 1e5);
    [p, ~, flag] = fmincon(fun, p0, [], [], [], [], lb, ub, [], options);
    if flag < 0
        error('kelvora_batch_drt:peak', 'fmincon could not fit the peaks (exit flag %d)', flag);
    end
end
end

function x = solve_bounded_qp(H, f, used, z_scale, w_min)
% min 0.5 x'Hx + f'x with 0 <= x, entries not USED fixed at 0.
m = numel(f);
lb = zeros(m, 1);
if running_octave()
    % qp needs finite bounds to work reliably here; these lie far beyond any physical value:
    % no resistance or basis weight above 1e6 |Z|max, no inductance above that over w_min.
    big = 1e6 * max(z_scale, 1);
    ub = big * ones(m, 1);
    ub(1) = big / w_min;
    ub(~used) = 0;
    % The same programme in variables y = x .* d with unit diagonal (the inductance column of
    % 2*pi*f is orders of magnitude larger than the others), which the active-set method needs.
    h = diag(H);
    d = ones(m, 1);
    d(h > 0) = sqrt(h(h > 0));
    Hs = H ./ (d * d.');
    Hs = (Hs + Hs.') / 2;
    [y, ~, info] = qp(zeros(m, 1), Hs, f ./ d, [], [], lb, ub .* d, struct('MaxIter', 5000));
    if info.info ~= 0 && info.info ~= 1
        error('kelvora_batch_drt:solver', 'qp did not solve the quadratic programme (status %d)', info.info);
    end
    x = y ./ d;
else
    ub = Inf(m, 1);
    ub(~used) = 0;
    options = optimset('algorithm', 'interior-point-convex', 'Display', 'off', 'TolFun', 1e-15, ...
                       'TolX', 1e-10, 'MaxFunEvals', 1e5);
    [x, ~, flag] = quadprog(H, f, [], [], [], [], lb, ub, [], options);
    if isempty(x) || flag < 0
        error('kelvora_batch_drt:solver', 'quadprog did not solve the quadratic programme (exit flag %d)', flag);
    end
end
x = x(:);
end
