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
%   INPUT_DIR holds one file "<name>.txt" per spectrum: no header, one line per point with
%   frequency (Hz), Z' (Ohm) and Z'' (Ohm, capacitive points negative) separated by tabs.
%   For each of them this function writes "<name>_DRT.txt" into OUTPUT_DIR:
%
%       L, <series inductance, H>
%       R, <high-frequency resistance, Ohm>
%       tau, gamma(tau)
%       <tau, s>, <gamma, Ohm>          one row per point, "%e, %e " with CR LF
%
%   Progress goes to standard output, one line each, fields separated by tabs:
%       VQX_STAGE     init                         MATLAB and the toolbox are ready
%       VQX_PROGRESS  <k>  <n>  <input file name>  spectrum k of n is being inverted
%
%   A spectrum that fails is reported on standard error and skipped. The function raises an
%   error (and MATLAB exits with a non-zero code) when the toolbox cannot be used, an option is
%   not understood, or no spectrum could be inverted at all.
%
%   The toolbox is reached only through PREPARE_DRTTOOLS and CALL_DRTTOOLS at the end of this
%   file; adapt those two when a DRTtools release names or shapes its solver differently.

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
opts.method = method;
opts.drt_type = whole_number_option('drt_type', drt_type);
opts.lambda = positive_option('lambda_value', lambda_value);
opts.coeff = positive_option('coeff_value', coeff_value);
opts.derivative_order = derivative_order;
opts.data_used = data_used;
opts.inductance_mode = whole_number_option('inductance_mode', inductance_mode);
opts.shape_control = shape_control;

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
        res = call_drttools(freq, Z, opts);
        check_result(res);
        write_result(result_path, res);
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
if ~isfield(res, 'tau') || ~isfield(res, 'gamma') || numel(res.tau) ~= numel(res.gamma) || isempty(res.tau)
    error('kelvora_batch_drt:result', 'the toolbox gave no tau/gamma pair of equal length');
end
if any(~isfinite(res.tau) | res.tau <= 0)
    error('kelvora_batch_drt:result', 'the toolbox gave relaxation times that are not positive');
end
end

function write_result(path, res)
fid = fopen(path, 'w');  % binary mode: the CR LF below is written as it stands
if fid < 0
    error('kelvora_batch_drt:output', 'cannot write %s', path);
end
try
    fprintf(fid, 'L, %e\r\n', res.L);
    fprintf(fid, 'R, %e\r\n', res.R_inf);
    fprintf(fid, 'tau, gamma(tau)\r\n');
    fprintf(fid, '%e, %e \r\n', [res.tau(:).'; res.gamma(:).']);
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

function value = whole_number_option(name, text)
value = str2double(text);
if ~isfinite(value) || value < 0 || value ~= round(value)
    error('kelvora_batch_drt:options', '%s must be a whole number, got "%s"', name, text);
end
end

function emit_line(line)
% One line on standard output, passed on at once (Nerovix shows progress while the batch runs).
fprintf(1, '%s\n', line);
if exist('OCTAVE_VERSION', 'builtin') ~= 0
    fflush(stdout);
end
end

% -------------------------------------------------------------------------------------------
% Toolbox interface: the only place that knows how the DRTtools toolbox is called.

function prepare_drttools(drttools_dir)
% Puts the toolbox on the path and checks that its solver can be reached.
if exist(drttools_dir, 'dir') ~= 7
    error('kelvora_batch_drt:toolbox', 'DRTtools folder not found: %s', drttools_dir);
end
addpath(drttools_dir);
if ~any(exist('drttools_solve') == [2 3 5 6]) %#ok<EXIST>
    error('kelvora_batch_drt:toolbox', ['the DRTtools folder %s offers no solver drttools_solve; ' ...
          'adapt call_drttools in kelvora_batch_drt.m to this toolbox release'], drttools_dir);
end
end

function res = call_drttools(freq, Z, opts)
% Regularised DRT of one spectrum.
%   freq  frequencies, Hz (column); Z complex impedance Z' + 1i*Z'', Ohm (column)
%   opts  method, drt_type, lambda, coeff, derivative_order, data_used, inductance_mode,
%         shape_control: the eight DRTtools settings of the Nerovix request (numbers as numbers)
% The rest of the bridge relies only on RES:
%   res.tau    relaxation times, s;  res.gamma  gamma(tau) on the ln(tau) axis, Ohm (same length)
%   res.R_inf  high-frequency resistance, Ohm;  res.L  series inductance, H (NaN when unknown)
out = drttools_solve(freq, Z, opts);
res.tau = out.tau(:);
res.gamma = out.gamma(:);
res.R_inf = NaN;
res.L = NaN;
if isfield(out, 'R_inf')
    res.R_inf = out.R_inf;
end
if isfield(out, 'L')
    res.L = out.L;
end
end
