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
%   toolbox's program does its ridge regularisation: Gaussian radial basis functions centred at
%   tau = 1/f of the measured frequencies, a penalty on the 1st or 2nd derivative of gamma, and
%   a bounded quadratic programme for [L; R_inf; x] with every entry non-negative.
%
%   Options, as the toolbox names them:
%     METHOD            'simple' (ridge regularisation); the toolbox's Bayesian, Hilbert-transform
%                       and peak-fit runs are not offered here
%     DRT_TYPE          1 gamma over tau, 2 gamma over frequency, 3 g over tau, 4 g over frequency
%     LAMBDA_VALUE      regularisation parameter (> 0)
%     COEFF_VALUE       FWHM coefficient or shape factor of the basis functions (> 0)
%     DERIVATIVE_ORDER  '1st-order' or '2nd-order'
%     DATA_USED         'Combined Re-Im Data', 'Re Data' or 'Im Data'
%     INDUCTANCE_MODE   1 fit without inductance, 2 fit with a series inductance, 3 leave out the
%                       inductive points (Z'' > 0) and fit without inductance
%     SHAPE_CONTROL     'FWHM Coefficient' or 'Shape Factor'
%
%   INPUT_DIR holds one file "<name>.txt" per spectrum: no header, one line per point with
%   frequency (Hz), Z' (Ohm) and Z'' (Ohm, capacitive points negative) separated by tabs.
%   For each of them this function writes "<name>_DRT.txt" into OUTPUT_DIR, CR LF line ends:
%
%       L, <series inductance, H>          NaN when the data used cannot determine it
%       R, <high-frequency resistance, Ohm> NaN when the data used cannot determine it
%       <x name>, <y name>                 "tau, gamma(tau)", "freq, gamma(freq)", "tau, g(tau)"
%                                          or "freq, g(freq)" after DRT_TYPE
%       <x>, <y>                           one row per point, "%e, %e "
%
%   with tau in s, freq = 1/(2*pi*tau) in Hz (the frequency whose angular frequency is 1/tau),
%   gamma on the ln(tau) axis in Ohm and g = gamma/tau in Ohm/s.
%
%   Progress goes to standard output, one line each, fields separated by tabs:
%       VQX_STAGE     init                         MATLAB and the toolbox are ready
%       VQX_PROGRESS  <k>  <n>  <input file name>  spectrum k of n is being inverted
%
%   A spectrum that fails is reported on standard error and skipped. The function raises an
%   error (and MATLAB exits with a non-zero code) when the toolbox cannot be used, an option is
%   not understood, or no spectrum could be inverted at all.
%
%   MATLAB solves the quadratic programme with quadprog (Optimization Toolbox); GNU Octave, whose
%   quadprog fails on these problems, with its built-in qp.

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
opts.method = choice_option('method', lower(strtrim(method)), {'simple'});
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

prepare_drttools(drttools_dir);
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
        res = ridge_drt(freq, Z, opts);
        check_result(res);
        write_result(result_path, res, opts.drt_type);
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
end

function write_result(path, res, drt_type)
tau = res.tau(:);
gamma = res.gamma(:);
switch drt_type
    case 1
        header = 'tau, gamma(tau)';  cols = [tau, gamma];
    case 2
        header = 'freq, gamma(freq)';  cols = [1 ./ (2 * pi * tau), gamma];
    case 3
        header = 'tau, g(tau)';  cols = [tau, gamma ./ tau];
    otherwise
        header = 'freq, g(freq)';  cols = [1 ./ (2 * pi * tau), gamma ./ tau];
end
fid = fopen(path, 'w');  % binary mode: the CR LF below is written as it stands
if fid < 0
    error('kelvora_batch_drt:output', 'cannot write %s', path);
end
try
    fprintf(fid, 'L, %e \r\n', res.L);
    fprintf(fid, 'R, %e \r\n', res.R_inf);
    fprintf(fid, '%s \r\n', header);
    fprintf(fid, '%e, %e \r\n', cols.');
catch err
    fclose(fid);
    rethrow(err);
end
if fclose(fid) ~= 0
    error('kelvora_batch_drt:output', 'cannot complete %s', path);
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

function names = toolbox_functions()
% What the bridge calls in DRTTOOLS_DIR/src, and what those call in turn. The back end checks the
% same list before it starts MATLAB (drttools_bridge_files in bridges/matlab_drt.cpp).
names = {'compute_epsilon', 'assemble_A_re', 'assemble_A_im', 'assemble_M_1', 'assemble_M_2', ...
         'quad_format', 'quad_format_combined', 'map_array_to_gamma', ...
         'g_i', 'g_ii', 'inner_prod_rbf_1', 'inner_prod_rbf_2'};
end

function prepare_drttools(drttools_dir)
% Puts the toolbox's src folder on the path and checks that every function the bridge needs is
% there, and that a solver for the quadratic programme is available.
if exist(drttools_dir, 'dir') ~= 7
    error('kelvora_batch_drt:toolbox', 'DRTtools folder not found: %s', drttools_dir);
end
src = fullfile(drttools_dir, 'src');
names = toolbox_functions();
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
if ~running_octave() && exist('quadprog') ~= 2 %#ok<EXIST>
    error('kelvora_batch_drt:toolbox', 'quadprog (Optimization Toolbox) is not available in this MATLAB');
end
end

function yes = running_octave()
yes = exist('OCTAVE_VERSION', 'builtin') ~= 0;
end

function res = ridge_drt(freq, Z, opts)
% Ridge-regularised DRT of one spectrum.
%   freq  frequencies, Hz (column); Z complex impedance Z' + 1i*Z'', Ohm (column)
%   res.tau    relaxation times, s (ascending);  res.gamma  gamma(tau) on the ln(tau) axis, Ohm
%   res.R_inf  high-frequency resistance, Ohm;   res.L  series inductance, H
rbf_type = 'Gaussian';

% The toolbox works on descending frequencies.
[freq, order] = sort(freq(:), 'descend');
Z = Z(order);
if any(diff(freq) == 0)
    error('kelvora_batch_drt:input', 'a frequency occurs more than once');
end
if opts.inductance_mode == 3
    keep = imag(Z) <= 0;  % leave out the inductive points
    freq = freq(keep);
    Z = Z(keep);
end
if numel(freq) < 3
    error('kelvora_batch_drt:input', 'fewer than 3 usable points');
end
n = numel(freq);
with_L = opts.inductance_mode == 2;

% The fine grid of the result: ten points per measured point, half a decade beyond the data.
taumax = ceil(max(log10(1 ./ freq))) + 0.5;
taumin = floor(min(log10(1 ./ freq))) - 0.5;
freq_fine = logspace(-taumin, -taumax, 10 * n);

epsilon = compute_epsilon(freq, opts.coeff, rbf_type, opts.shape_control);
A_re = assemble_A_re(freq, epsilon, rbf_type);
A_im = assemble_A_im(freq, epsilon, rbf_type);
A_re(:, 2) = 1;
if with_L
    A_im(:, 1) = 2 * pi * freq;
end
switch opts.derivative_order
    case '1st-order'
        M = assemble_M_1(freq, epsilon, rbf_type);
    otherwise
        M = assemble_M_2(freq, epsilon, rbf_type);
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
used = [knows_L; knows_R; true(n, 1)];
x = solve_bounded_qp(H, f(:), used, max(abs(Z)), 2 * pi * min(freq));
if any(~isfinite(x))
    error('kelvora_batch_drt:result', 'the quadratic programme gave values that are not finite');
end

gamma = map_array_to_gamma(freq_fine, freq, x(3:end), epsilon, rbf_type);
tau = 1 ./ freq_fine(:);
[res.tau, order] = sort(tau);
gamma = gamma(:);
res.gamma = gamma(order);
res.L = NaN;
res.R_inf = NaN;
if knows_L
    res.L = x(1);
elseif ~with_L
    res.L = 0;  % fitted without inductance
end
if knows_R
    res.R_inf = x(2);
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
