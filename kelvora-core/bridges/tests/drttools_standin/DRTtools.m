function DRTtools()
%DRTTOOLS  Test stand-in for the toolbox's main file (marks the folder as a DRTtools folder).
error('DRTtools:standin', 'test stand-in: the interactive toolbox is not available here');
end
